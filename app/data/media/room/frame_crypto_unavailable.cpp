// Built when this build has no frame encryption: a room asked to encrypt
// refuses to connect rather than send media in the clear.

#include "data/media/room/frame_crypto.h"

#include <stdexcept>

namespace velmora::media {

struct FrameCrypto::State {};

int clearPrefixLength(FrameCodec, QByteArrayView)
{
    return 0;
}

FrameCrypto::FrameCrypto(QByteArray, QString)
{
    throw std::runtime_error("end-to-end encryption is not available in this build");
}

FrameCrypto::~FrameCrypto() = default;

FrameTransform FrameCrypto::sealer(FrameCodec)
{
    return {};
}

FrameTransform FrameCrypto::opener(FrameCodec)
{
    return {};
}

void FrameCrypto::addSender(const QString &) {}
void FrameCrypto::removeSender(const QString &) {}

quint64 FrameCrypto::failedFrames() const
{
    return 0;
}

} // namespace velmora::media

// The room's frame encryption over the SFrame library: one encryptor for the
// local sender (its counter shared by every stream it publishes, so no two
// frames of the call use the same nonce) and one decryptor for every remote
// sender. Transforms run on several streaming threads at once, hence the locks.

#include "data/media/room/frame_crypto.h"

#include "data/media/e2ee/codec_prefix.h"
#include "data/media/e2ee/sframe.h"

#include <mutex>

namespace velmora::media {

struct FrameCrypto::State {
    State(QByteArray sharedKey, QString ownIdentity)
        : encryptor(sharedKey, std::move(ownIdentity)), decryptor(std::move(sharedKey))
    {
    }
    std::mutex sealing;
    SFrameEncryptor encryptor;
    mutable std::mutex opening;
    SFrameDecryptor decryptor;
};

int clearPrefixLength(FrameCodec codec, QByteArrayView frame)
{
    switch (codec) {
    case FrameCodec::opus: return kOpusClearBytes;
    case FrameCodec::vp8: return vp8ClearBytes(frame);
    case FrameCodec::vp9: return vp9ClearBytes(frame);
    }
    return -1;
}

FrameCrypto::FrameCrypto(QByteArray sharedKey, QString ownIdentity)
{
    if (sharedKey.isEmpty())
        throw std::invalid_argument("end-to-end encryption needs the call's shared key");
    d = std::make_shared<State>(std::move(sharedKey), std::move(ownIdentity));
}

FrameCrypto::~FrameCrypto() = default;

FrameTransform FrameCrypto::sealer(FrameCodec codec)
{
    return [d = d, codec](QByteArrayView frame) -> std::optional<QByteArray> {
        // A frame whose readable part cannot be found is not sent at all:
        // sending it whole in the clear is not an option.
        const int clear = clearPrefixLength(codec, frame);
        if (clear < 0)
            return std::nullopt;
        QByteArray sealed;
        {
            const std::lock_guard lock(d->sealing);
            sealed = d->encryptor.protect(frame, clear);
        }
        if (sealed.isEmpty())
            return std::nullopt;
        return sealed;
    };
}

FrameTransform FrameCrypto::opener(FrameCodec codec)
{
    return [d = d, codec](QByteArrayView frame) -> std::optional<QByteArray> {
        // The clear prefix sits in front of the SFrame header, so the sender's
        // rule reads the same length from the protected frame; a frame too short
        // for it still reaches the decryptor, which refuses and counts it.
        const int clear = clearPrefixLength(codec, frame);
        const std::lock_guard lock(d->opening);
        return d->decryptor.unprotect(frame, clear);
    };
}

void FrameCrypto::addSender(const QString &identity)
{
    const std::lock_guard lock(d->opening);
    d->decryptor.addSender(identity);
}

void FrameCrypto::removeSender(const QString &identity)
{
    const std::lock_guard lock(d->opening);
    d->decryptor.removeSender(identity);
}

quint64 FrameCrypto::failedFrames() const
{
    const std::lock_guard lock(d->opening);
    return d->decryptor.failedFrames();
}

} // namespace velmora::media

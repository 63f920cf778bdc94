#pragma once

// End-to-end frame encryption of a room: every encoded frame leaving this
// client is sealed with the call's shared key, every received frame opened;
// a frame that does not open is dropped and counted. The media server sees
// only what the payloaders must read (the codec's clear prefix).

#include "data/media/room/media_engine.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace velmora::media {

enum class FrameCodec { opus, vp8, vp9 };

// The bytes at the start of a frame that stay readable: none for an Opus
// frame; for VP8 and VP9, which are sealed per RTP packet, the payload
// descriptor (and the frame tag where a frame starts). -1 when the data ends
// before them.
int clearPrefixLength(FrameCodec codec, QByteArrayView frame);

class FrameCrypto {
public:
    // Throws when the key is empty.
    FrameCrypto(QByteArray sharedKey, QString ownIdentity);
    ~FrameCrypto();

    // Transforms for one stream (an Opus frame, or a video RTP payload); they
    // run on streaming threads. Frames that do not open are dropped and counted.
    FrameTransform sealer(FrameCodec codec);
    FrameTransform opener(FrameCodec codec);
    void addSender(const QString &identity);
    void removeSender(const QString &identity);
    [[nodiscard]] quint64 failedFrames() const;

private:
    struct State;
    std::shared_ptr<State> d;
};

} // namespace velmora::media

#pragma once

#include <QByteArrayView>

namespace velmora::media {

// How many leading bytes of an RTP payload stay clear (authenticated, not
// encrypted) so the media server and the depayloader can still read them.
// Each returns -1 when the payload ends before the bytes it must keep clear.

// Opus frames are protected whole: nothing stays clear.
inline constexpr int kOpusClearBytes = 0;

// VP8: the RTP payload descriptor; on the packet that starts a frame also the
// frame tag (3 bytes, 10 on a key frame with its start code and size).
int vp8ClearBytes(QByteArrayView payload);

// VP9: the RTP payload descriptor (with its scalability structure when present).
int vp9ClearBytes(QByteArrayView payload);

} // namespace velmora::media

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <optional>

namespace velmora::media::sframe {

// The SFrame header: a config byte |X|KKK|Y|CCC| followed by the extended key id
// and then the extended counter. A value below 8 sits in its 3 bits; a larger one
// sets the flag, the 3 bits hold its byte length minus one and the value follows
// big-endian in the fewest bytes.
struct Header {
    quint64 keyId = 0;
    quint64 counter = 0;
};

struct ParsedHeader {
    Header header;
    int length = 0; // bytes the header takes at the start of the data
};

// The longest header: the config byte, an 8-byte key id and an 8-byte counter.
inline constexpr int kMaxHeaderSize = 17;

// Writes the header to `out` (room for kMaxHeaderSize bytes) and returns its length.
int writeHeader(Header header, char *out);
QByteArray encodeHeader(Header header);

// nullopt when the data ends inside the header.
std::optional<ParsedHeader> parseHeader(QByteArrayView data);

} // namespace velmora::media::sframe

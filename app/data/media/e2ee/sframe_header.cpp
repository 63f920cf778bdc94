/*
 * Writes and reads the SFrame header. The key id and the counter each sit in three bits of the
 * config byte when below 8; otherwise they follow the config byte in the fewest big-endian bytes,
 * key id first.
 */
#include "data/media/e2ee/sframe_header.h"

namespace velmora::media::sframe {

namespace {

int byteLength(quint64 value)
{
    int n = 1;
    // A value of 0 still takes one byte; the n < 8 bound keeps the shift below 64 bits.
    while (n < 8 && (value >> (8 * n)) != 0)
        ++n;
    return n;
}

char *writeBigEndian(char *out, quint64 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        *out++ = char((value >> (8 * i)) & 0xff);
    return out;
}

quint64 readBigEndian(QByteArrayView data, int offset, int bytes)
{
    quint64 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | quint8(data[offset + i]);
    return value;
}

} // namespace

int writeHeader(Header header, char *out)
{
    // Example: key id 5 and counter 300 give config 0x59 (5 in KKK, Y set, two bytes minus one in
    // CCC), then 0x01 0x2C, three bytes in all.
    const int kidBytes = header.keyId < 8 ? 0 : byteLength(header.keyId);
    const int ctrBytes = header.counter < 8 ? 0 : byteLength(header.counter);
    quint8 config = 0;
    config |= kidBytes == 0 ? quint8(header.keyId << 4) : quint8(0x80 | ((kidBytes - 1) << 4));
    config |= ctrBytes == 0 ? quint8(header.counter) : quint8(0x08 | (ctrBytes - 1));
    char *o = out;
    *o++ = char(config);
    o = writeBigEndian(o, header.keyId, kidBytes);
    o = writeBigEndian(o, header.counter, ctrBytes);
    return int(o - out);
}

QByteArray encodeHeader(Header header)
{
    char buffer[kMaxHeaderSize];
    return QByteArray(buffer, writeHeader(header, buffer));
}

std::optional<ParsedHeader> parseHeader(QByteArrayView data)
{
    if (data.isEmpty())
        return std::nullopt;
    const quint8 config = quint8(data[0]);
    const bool kidExtended = config & 0x80;
    const bool ctrExtended = config & 0x08;
    const int k = (config >> 4) & 0x07;
    const int c = config & 0x07;
    const int kidBytes = kidExtended ? k + 1 : 0;
    const int ctrBytes = ctrExtended ? c + 1 : 0;
    const int length = 1 + kidBytes + ctrBytes;
    // Checked before any extended byte is read, so readBigEndian stays inside the data.
    if (data.size() < length)
        return std::nullopt;
    ParsedHeader parsed;
    parsed.length = length;
    parsed.header.keyId = kidExtended ? readBigEndian(data, 1, kidBytes) : quint64(k);
    parsed.header.counter = ctrExtended ? readBigEndian(data, 1 + kidBytes, ctrBytes) : quint64(c);
    return parsed;
}

} // namespace velmora::media::sframe

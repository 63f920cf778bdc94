/*
 * Guesses an upload's content type from its leading bytes and, for some formats, reads pixel size
 * and duration into Kind. sniff() tests signatures in a fixed order. PNG, GIF, WebP and BMP sizes
 * come from fixed offsets, JPEG from a segment walk, MP4 from nested box walks and Matroska from
 * nested EBML element walks, where a visitor returning true stops its level. Every size passes
 * through setSize. isInline checks a type against a fixed list.
 */
#include "uploads/sniffer.h"

#include <QStringDecoder>
#include <QStringList>

#include <cstring>

namespace devserver::sniffer {

namespace {

// These readers do not check bounds; each caller first makes sure the bytes it reads exist.
quint32 be16(const QByteArray &d, qsizetype at)
{
    return (quint32(quint8(d[at])) << 8) | quint8(d[at + 1]);
}
quint32 le16(const QByteArray &d, qsizetype at)
{
    return (quint32(quint8(d[at + 1])) << 8) | quint8(d[at]);
}
quint32 be32(const QByteArray &d, qsizetype at)
{
    return (be16(d, at) << 16) | be16(d, at + 2);
}
// Signed so that sniff can take qAbs of a negative BMP height.
qint32 le32(const QByteArray &d, qsizetype at)
{
    return qint32((le16(d, at + 2) << 16) | le16(d, at));
}

// The magic may hold NUL bytes, so its length comes from the array, not a terminator.
template <std::size_t N>
bool startsWith(const QByteArray &d, const char (&magic)[N], qsizetype at = 0)
{
    // N - 1 drops the literal's terminating NUL; "II*\0" compares four bytes.
    const QByteArray m(magic, qsizetype(N - 1));
    return d.size() >= at + m.size() && d.mid(at, m.size()) == m;
}

void setSize(Kind &k, qint64 w, qint64 h)
{
    // Both sides must be 1 to 999999, otherwise neither is set, so a Kind never holds one
    // dimension alone.
    if (w > 0 && h > 0 && w < 1000000 && h < 1000000) {
        k.width = int(w);
        k.height = int(h);
    }
}

// Walks the JPEG segments to the first start-of-frame marker.
void jpegSize(const QByteArray &d, Kind &k)
{
    // Offset 2 skips the first marker. The loop keeps ten bytes in hand, so the fields read up to
    // pos + 8 exist.
    qsizetype pos = 2;
    while (pos + 9 < d.size()) {
        if (quint8(d[pos]) != 0xFF)
            return;
        const quint8 marker = quint8(d[pos + 1]);
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        const bool sof =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            setSize(k, be16(d, pos + 7), be16(d, pos + 5));
            return;
        }
        // The segment length counts its own two bytes but not the marker.
        pos += 2 + be16(d, pos + 2);
    }
}

// ISO base media files (MP4, AVIF, HEIC) name their major brand at offset 8.
std::optional<QString> isoMediaType(const QByteArray &d)
{
    // Only the major brand is read; any brand that is not listed falls back to video/mp4.
    if (!startsWith(d, "ftyp", 4) || d.size() < 12)
        return std::nullopt;
    const QByteArray brand = d.mid(8, 4);
    if (brand == "avif" || brand == "avis")
        return QStringLiteral("image/avif");
    if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1")
        return QStringLiteral("image/heic");
    if (brand == "qt  ")
        return QStringLiteral("video/quicktime");
    if (brand.startsWith("M4A"))
        return QStringLiteral("audio/mp4");
    return QStringLiteral("video/mp4");
}

quint64 be64(const QByteArray &d, qsizetype at)
{
    return (quint64(be32(d, at)) << 32) | be32(d, at + 4);
}

// The boxes directly inside [begin, end): calls `visit(type, payloadStart, boxEnd)`
// until it returns true. Sizes that overrun the data end the walk.
template <class Visit>
void eachBox(const QByteArray &d, qsizetype begin, qsizetype end, Visit visit)
{
    qsizetype pos = begin;
    while (pos + 8 <= end) {
        quint64 size = be32(d, pos);
        qsizetype header = 8;
        // A size of 1 puts a 64-bit size after the type, making a 16-byte header; a size of 0 runs
        // the box to the end of the range.
        if (size == 1) {
            if (pos + 16 > end)
                return;
            size = be64(d, pos + 8);
            header = 16;
        } else if (size == 0) {
            size = quint64(end - pos);
        }
        // A box smaller than its header, or one past end, stops the walk. For example, size 24 at
        // pos 0 gives a payload from 8 to 24.
        if (size < quint64(header) || size > quint64(end - pos))
            return;
        if (visit(d.mid(pos + 4, 4), pos + header, pos + qsizetype(size)))
            return;
        pos += qsizetype(size);
    }
}

// Duration from the movie header, size from the first track header with one.
void mp4Details(const QByteArray &d, Kind &k)
{
    eachBox(d, 0, d.size(), [&](const QByteArray &type, qsizetype begin, qsizetype end) {
        if (type != "moov")
            return false;
        eachBox(d, begin, end, [&](const QByteArray &inner, qsizetype at, qsizetype stop) {
            if (inner == "mvhd" && at + 32 <= stop) {
                // Version 1 uses 64-bit times, which puts the timescale at 20 and the duration at
                // 24; version 0 uses 12 and 16. The at + 32 check covers both.
                const bool wide = quint8(d[at]) == 1;
                const quint32 scale = be32(d, at + (wide ? 20 : 12));
                const quint64 length = wide ? be64(d, at + 24) : be32(d, at + 16);
                // The 2^50 cap keeps length * 1000 within 64 bits; timescale 600 and length 3000
                // give 5000 ms.
                if (scale > 0 && length < (quint64(1) << 50))
                    k.durationMs = qint64(length * 1000 / scale);
            } else if (inner == "trak" && !k.width) {
                eachBox(d, at, stop, [&](const QByteArray &part, qsizetype p, qsizetype e) {
                    // The size fields are 16.16 fixed point, so 0x07800000 shifted right by 16
                    // gives 1920.
                    if (part != "tkhd" || e - p < 84)
                        return false;
                    // Width and height are the last two fields, 16.16 fixed point.
                    setSize(k, be32(d, e - 8) >> 16, be32(d, e - 4) >> 16);
                    return true;
                });
            }
            return false;
        });
        return true;
    });
}

// An EBML variable-length number: element ids keep their length marker, sizes
// drop it; a size of all ones means "unknown" (a stream still being written).
struct Vint {
    quint64 value = 0;
    int length = 0;
    bool unknown = false;
};

std::optional<Vint> ebmlVint(const QByteArray &d, qsizetype at, bool id)
{
    if (at < 0 || at >= d.size())
        return std::nullopt;
    const quint8 first = quint8(d[at]);
    int length = 1;
    quint8 marker = 0x80;
    // The length is the number of leading zero bits plus one: 0x81 is one byte, 0x40 starts two
    // bytes, and a zero first byte gives 9 and is refused.
    while (length <= 8 && !(first & marker)) {
        ++length;
        marker >>= 1;
    }
    if (length > 8 || at + length > d.size())
        return std::nullopt;
    const quint8 low = quint8(marker - 1);
    // Ids keep the marker bit and so match the constants as written; sizes mask it off. As a size,
    // 0x81 is 1 and 0xFF is unknown.
    Vint v{id ? first : quint64(first & low), length, !id && (first & low) == low};
    for (int i = 1; i < length; ++i) {
        v.value = (v.value << 8) | quint8(d[at + i]);
        v.unknown = v.unknown && quint8(d[at + i]) == 0xFF;
    }
    return v;
}

// The EBML elements directly inside [begin, end): calls `visit(id, payloadStart,
// payloadEnd)` until it returns true. Sizes that overrun the data end the walk.
template <class Visit>
void eachElement(const QByteArray &d, qsizetype begin, qsizetype end, Visit visit)
{
    qsizetype pos = begin;
    while (pos < end) {
        const auto id = ebmlVint(d, pos, true);
        const auto size = id ? ebmlVint(d, pos + id->length, false) : std::nullopt;
        if (!size)
            return;
        const qsizetype payload = pos + id->length + size->length;
        if (payload > end || (!size->unknown && size->value > quint64(end - payload)))
            return;
        // An unknown size stretches the element to the end of its parent.
        const qsizetype stop = size->unknown ? end : payload + qsizetype(size->value);
        if (visit(id->value, payload, stop))
            return;
        pos = stop;
    }
}

std::optional<quint64> ebmlUint(const QByteArray &d, qsizetype begin, qsizetype end)
{
    // Reads a 1-to-8-byte big-endian integer; an empty element gives none, so callers keep their
    // default.
    if (end - begin < 1 || end - begin > 8)
        return std::nullopt;
    quint64 v = 0;
    for (qsizetype i = begin; i < end; ++i)
        v = (v << 8) | quint8(d[i]);
    return v;
}

std::optional<double> ebmlFloat(const QByteArray &d, qsizetype begin, qsizetype end)
{
    if (end - begin == 4) {
        const quint32 bits = be32(d, begin);
        float f = 0;
        // memcpy reinterprets the assembled bits as a float.
        std::memcpy(&f, &bits, sizeof f);
        return double(f);
    }
    if (end - begin == 8) {
        const quint64 bits = be64(d, begin);
        double f = 0;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    return std::nullopt;
}

// WebM and Matroska: the duration from the segment's info (in units of its
// timecode scale, nanoseconds), the size from the first video track.
void matroskaDetails(const QByteArray &d, Kind &k)
{
    constexpr quint64 segment = 0x18538067, info = 0x1549A966, tracks = 0x1654AE6B, cluster = 0x1F43B675;
    constexpr quint64 timecodeScale = 0x2AD7B1, duration = 0x4489;
    constexpr quint64 trackEntry = 0xAE, video = 0xE0, pixelWidth = 0xB0, pixelHeight = 0xBA;
    eachElement(d, 0, d.size(), [&](quint64 id, qsizetype begin, qsizetype end) {
        if (id != segment)
            return false;
        eachElement(d, begin, end, [&](quint64 part, qsizetype at, qsizetype stop) {
            if (part == info) {
                // Applies when the info carries no timecode scale.
                quint64 scale = 1'000'000;
                std::optional<double> length;
                eachElement(d, at, stop, [&](quint64 field, qsizetype p, qsizetype e) {
                    if (field == timecodeScale)
                        scale = ebmlUint(d, p, e).value_or(scale);
                    else if (field == duration)
                        length = ebmlFloat(d, p, e);
                    return false;
                });
                // Duration 12345.0 with scale 1000000 gives 12345 ms. A missing duration gives -1,
                // and the range check also drops NaN.
                const double ms = length ? *length * double(scale) / 1e6 : -1;
                if (ms >= 0 && ms < 1e15)
                    k.durationMs = qint64(ms);
            } else if (part == tracks && !k.width) {
                eachElement(d, at, stop, [&](quint64 entry, qsizetype p, qsizetype e) {
                    if (entry == trackEntry) {
                        eachElement(d, p, e, [&](quint64 field, qsizetype q, qsizetype f) {
                            if (field != video)
                                return false;
                            quint64 w = 0, h = 0;
                            eachElement(d, q, f, [&](quint64 v, qsizetype r, qsizetype g) {
                                if (v == pixelWidth)
                                    w = ebmlUint(d, r, g).value_or(0);
                                else if (v == pixelHeight)
                                    h = ebmlUint(d, r, g).value_or(0);
                                return false;
                            });
                            // Values are clamped to 2^30 so that the signed cast stays positive;
                            // setSize then rejects anything from a million up.
                            setSize(k, qint64(qMin<quint64>(w, 1u << 30)),
                                    qint64(qMin<quint64>(h, 1u << 30)));
                            return true;
                        });
                    }
                    // The walk stops at the first track entry that produced a size.
                    return k.width.has_value();
                });
            }
            // The media begins: everything about the file came before it.
            return part == cluster;
        });
        // Only the first segment is examined.
        return true;
    });
}

bool looksLikeText(const QByteArray &d)
{
    if (d.contains('\0'))
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Only the first 64 KiB is decoded; an invalid UTF-8 sequence there sets hasError.
    const QString s = decoder(d.left(64 * 1024));
    return !decoder.hasError();
}

} // namespace

Kind sniff(const QByteArray &d)
{
    Kind k{QStringLiteral("application/octet-stream"), std::nullopt, std::nullopt, std::nullopt};
    if (startsWith(d, "\x89PNG\r\n\x1a\n")) {
        k.contentType = QStringLiteral("image/png");
        if (d.size() >= 24 && d.mid(12, 4) == "IHDR")
            setSize(k, be32(d, 16), be32(d, 20));
    } else if (startsWith(d, "\xFF\xD8\xFF")) {
        k.contentType = QStringLiteral("image/jpeg");
        jpegSize(d, k);
    } else if (startsWith(d, "GIF87a") || startsWith(d, "GIF89a")) {
        k.contentType = QStringLiteral("image/gif");
        if (d.size() >= 10)
            setSize(k, le16(d, 6), le16(d, 8));
    } else if (startsWith(d, "RIFF") && startsWith(d, "WEBP", 8)) {
        k.contentType = QStringLiteral("image/webp");
        // VP8X stores width and height minus one in 24 bits each, so 1 is added back: a stored
        // 1919 gives 1920.
        if (startsWith(d, "VP8X", 12) && d.size() >= 30)
            setSize(k, 1 + (le32(d, 24) & 0xFFFFFF), 1 + ((le32(d, 27)) & 0xFFFFFF));
    } else if (startsWith(d, "RIFF") && startsWith(d, "WAVE", 8)) {
        k.contentType = QStringLiteral("audio/wav");
    } else if (startsWith(d, "BM") && d.size() >= 26 && le32(d, 2) > 0) {
        k.contentType = QStringLiteral("image/bmp");
        setSize(k, le32(d, 18), qAbs(le32(d, 22)));
    } else if (startsWith(d, "II*\0") || startsWith(d, "MM\0*")) {
        k.contentType = QStringLiteral("image/tiff");
    } else if (const auto iso = isoMediaType(d)) {
        k.contentType = *iso;
        // QuickTime, AVIF, HEIC and M4A files get no size or duration.
        if (k.contentType == QLatin1String("video/mp4"))
            mp4Details(d, k);
    } else if (startsWith(d, "\x1A\x45\xDF\xA3")) {
        // Any file without "webm" in its first 64 bytes counts as Matroska.
        k.contentType =
            d.left(64).contains("webm") ? QStringLiteral("video/webm") : QStringLiteral("video/x-matroska");
        matroskaDetails(d, k);
    } else if (startsWith(d, "OggS")) {
        k.contentType = QStringLiteral("audio/ogg");
    } else if (startsWith(d, "ID3") || startsWith(d, "\xFF\xFB")) {
        k.contentType = QStringLiteral("audio/mpeg");
    } else if (startsWith(d, "%PDF-")) {
        k.contentType = QStringLiteral("application/pdf");
    } else if (startsWith(d, "PK\x03\x04")) {
        k.contentType = QStringLiteral("application/zip");
    } else if (looksLikeText(d)) {
        const QByteArray head = d.left(512).trimmed().toLower();
        // An XML prologue counts as SVG only when "<svg" appears within the first 512 bytes.
        k.contentType = (head.startsWith("<svg") || (head.startsWith("<?xml") && head.contains("<svg")))
                            ? QStringLiteral("image/svg+xml")
                            : QStringLiteral("text/plain");
    }
    return k;
}

bool isInline(const QString &contentType)
{
    // SVG, text, audio, QuickTime, Matroska and octet-stream are absent, so isInline is false for
    // them.
    static const QStringList types{QStringLiteral("image/png"),  QStringLiteral("image/jpeg"),
                                   QStringLiteral("image/gif"),  QStringLiteral("image/webp"),
                                   QStringLiteral("image/bmp"),  QStringLiteral("image/tiff"),
                                   QStringLiteral("image/avif"), QStringLiteral("image/heic"),
                                   QStringLiteral("video/mp4"),  QStringLiteral("video/webm")};
    return types.contains(contentType);
}

} // namespace devserver::sniffer

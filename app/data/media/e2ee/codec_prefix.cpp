#include "data/media/e2ee/codec_prefix.h"

#include <QtGlobal>

namespace velmora::media {

namespace {

quint8 at(QByteArrayView data, int i)
{
    return quint8(data[i]);
}

// The length of a picture id starting at offset (one byte, two with the M bit).
int pictureIdLength(QByteArrayView data, int offset)
{
    if (offset >= data.size())
        return -1;
    return (at(data, offset) & 0x80) ? 2 : 1;
}

} // namespace

int vp8ClearBytes(QByteArrayView payload)
{
    if (payload.isEmpty())
        return -1;
    const quint8 first = at(payload, 0);
    int n = 1;
    if (first & 0x80) { // X: extension byte I L T K
        if (payload.size() < 2)
            return -1;
        const quint8 ext = at(payload, 1);
        n = 2;
        if (ext & 0x80) {
            const int len = pictureIdLength(payload, n);
            if (len < 0)
                return -1;
            n += len;
        }
        if (ext & 0x40) // TL0PICIDX
            ++n;
        if (ext & 0x30) // TID / KEYIDX share one byte
            ++n;
    }
    const bool startOfFrame = (first & 0x10) && (first & 0x07) == 0;
    if (startOfFrame) {
        if (payload.size() <= n)
            return -1;
        const bool keyFrame = (at(payload, n) & 0x01) == 0;
        n += keyFrame ? 10 : 3;
    }
    return n <= payload.size() ? n : -1;
}

int vp9ClearBytes(QByteArrayView payload)
{
    if (payload.isEmpty())
        return -1;
    const quint8 first = at(payload, 0); // I P L F B E V Z
    const bool hasPictureId = first & 0x80;
    const bool interPicture = first & 0x40;
    const bool hasLayers = first & 0x20;
    const bool flexible = first & 0x10;
    const bool hasStructure = first & 0x02;
    int n = 1;
    if (hasPictureId) {
        const int len = pictureIdLength(payload, n);
        if (len < 0)
            return -1;
        n += len;
    }
    if (hasLayers)
        n += flexible ? 1 : 2; // layer indices, plus TL0PICIDX in non-flexible mode
    if (flexible && interPicture) {
        for (int i = 0; i < 3; ++i) { // up to three reference indices, N bit chains them
            if (n >= payload.size())
                return -1;
            const bool more = at(payload, n) & 0x01;
            ++n;
            if (!more)
                break;
        }
    }
    if (hasStructure) {
        if (n >= payload.size())
            return -1;
        const quint8 ss = at(payload, n++);
        const int spatialLayers = ((ss >> 5) & 0x07) + 1;
        if (ss & 0x10) // Y: width and height per spatial layer
            n += 4 * spatialLayers;
        if (ss & 0x08) { // G: picture group description
            if (n >= payload.size())
                return -1;
            const int pictures = at(payload, n++);
            for (int i = 0; i < pictures; ++i) {
                if (n >= payload.size())
                    return -1;
                const int references = (at(payload, n) >> 2) & 0x03;
                n += 1 + references;
            }
        }
    }
    return n <= payload.size() ? n : -1;
}

} // namespace velmora::media

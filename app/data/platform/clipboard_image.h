#pragma once

// Reads the clipboard's image for a paste into the composer.

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace velmora {

class ClipboardImageReader {
public:
    ClipboardImageReader() = default;
    virtual ~ClipboardImageReader() = default;
    ClipboardImageReader(const ClipboardImageReader &) = delete;
    ClipboardImageReader &operator=(const ClipboardImageReader &) = delete;
    ClipboardImageReader(ClipboardImageReader &&) = delete;
    ClipboardImageReader &operator=(ClipboardImageReader &&) = delete;

    // The clipboard's image as PNG bytes, or none when it holds no image.
    virtual QCoro::Task<std::optional<QByteArray>> readPng() = 0;

    // The system clipboard of the running GUI application.
    static std::shared_ptr<ClipboardImageReader> create();
};

// Hands out what a test puts in it.
class FakeClipboardImageReader : public ClipboardImageReader {
public:
    std::optional<QByteArray> png;
    int reads = 0;
    QCoro::Task<std::optional<QByteArray>> readPng() override
    {
        ++reads;
        co_return std::optional<QByteArray>(png); // a copy: co_return moves what it names
    }
};

} // namespace velmora

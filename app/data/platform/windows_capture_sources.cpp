/*
 * Lists Windows capture sources. Screens come from screenSources; windows come from EnumWindows in
 * the order it reports them, kept only if isShareable passes and the title is not empty. Each
 * window gets the id "window:" followed by its handle in decimal, plus a thumbnail drawn by
 * picture and fitted by fittedPng. exists turns that id back into a handle and asks Windows
 * whether it is still a window.
 */
#include "data/platform/windows_capture_sources.h"

#include <QGuiApplication>
#include <QImage>

#include <windows.h>
#include <dwmapi.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::platform {

namespace {

BOOL CALLBACK collectWindow(HWND window, LPARAM list)
{
    // The LPARAM carries the vector's address; returning TRUE keeps the enumeration going.
    reinterpret_cast<std::vector<HWND> *>(list)->push_back(window);
    return TRUE;
}

bool isShareable(HWND window)
{
    if (!IsWindowVisible(window) || IsIconic(window))
        return false;
    // Tool windows, such as floating palettes, are left out.
    if (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW)
        return false;
    // Owned windows (dialogs, pop-ups) are shared through their owner.
    if (GetWindow(window, GW_OWNER) != nullptr)
        return false;
    BOOL cloaked = FALSE;
    // A failed cloak query counts as not cloaked, so the window stays in the list.
    if (SUCCEEDED(DwmGetWindowAttribute(window, DWMWA_CLOAKED, &cloaked, sizeof cloaked)) && cloaked)
        return false;
    return true;
}

QString title(HWND window)
{
    const int length = GetWindowTextLengthW(window);
    if (length <= 0)
        return {};
    std::wstring buffer(size_t(length) + 1, L'\0');
    // The +1 leaves room for the terminating null, and only the characters actually copied are
    // used: a 5-letter title gets a 6-character buffer and 5 copied.
    const int copied = GetWindowTextW(window, buffer.data(), length + 1);
    return QString::fromWCharArray(buffer.data(), copied).trimmed();
}

// The window's own content, also when covered; empty when it cannot be drawn.
QImage picture(HWND window)
{
    RECT rect{};
    if (!GetWindowRect(window, &rect))
        return {};
    // A window whose left edge is 100 and right edge is 900 is 800 wide.
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0)
        return {};
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    // PW_RENDERFULLCONTENT: also windows drawn with DirectX.
    constexpr UINT renderFullContent = 0x00000002;
    const BOOL drawn = PrintWindow(window, memory, renderFullContent);
    // The previous object is put back before the bitmap is converted and deleted, so the bitmap is
    // no longer selected into the memory DC when it is freed.
    SelectObject(memory, previous);
    QImage image = drawn ? QImage::fromHBITMAP(bitmap) : QImage();
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return image;
}

} // namespace

QCoro::Task<QList<CaptureSource>> WindowsCaptureSourceEnumerator::listSources(QList<CaptureSourceType> types,
                                                                              QSize thumbnailSize)
{
    QList<CaptureSource> sources;
    if (types.contains(CaptureSourceType::screen))
        sources = screenSources(thumbnailSize);
    if (types.contains(CaptureSourceType::window)) {
        std::vector<HWND> windows;
        if (!EnumWindows(collectWindow, reinterpret_cast<LPARAM>(&windows)))
            throw std::runtime_error("the windows of this desktop could not be listed");
        for (HWND window : windows) {
            if (!isShareable(window))
                continue;
            const QString name = title(window);
            if (name.isEmpty())
                continue;
            // For example, a handle of 65810 gives the id "window:65810".
            sources.append({QStringLiteral("window:%1").arg(quintptr(window)), name, CaptureSourceType::window,
                            fittedPng(picture(window), thumbnailSize)});
        }
    }
    co_return sources;
}

bool WindowsCaptureSourceEnumerator::exists(const QString &sourceId) const
{
    // Screen ids and any other form count as present.
    if (!sourceId.startsWith(QLatin1String("window:")))
        return true;
    // mid(7) drops "window:", so "window:65810" gives 65810. A rest that is not a number gives 0,
    // which is not a window.
    return IsWindow(reinterpret_cast<HWND>(quintptr(sourceId.mid(7).toULongLong()))) != FALSE;
}

} // namespace velmora::platform

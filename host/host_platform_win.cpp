// The Windows side of the host: console, COM, the Core Audio probe, the
// message box, argument conversion and the title bar theme.

#include "host_platform.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QWindow>

#include <windows.h>

#include <dwmapi.h>
#include <mmdeviceapi.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <io.h>
#include <iostream>

namespace velmora::host {

namespace {

// Core Audio identifiers, spelled out so that no GUID library is needed.
const CLSID clsidMMDeviceEnumerator = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
const IID iidIMMDeviceEnumerator = {
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};

constexpr DWORD dwmwaUseImmersiveDarkMode = 20;
constexpr WORD appIconResource = 101;
constexpr int maxArgumentLength = 32767;

// Points the C streams at the console this process now has. A stream that
// cannot be reopened falls back to standard output's descriptor.
void reopenStandardStreams()
{
    FILE *unused = nullptr;
    if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0)
        _dup2(_fileno(stdout), 1);
    if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0)
        _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
}

void createAndAttachConsole()
{
    if (::AllocConsole())
        reopenStandardStreams();
}

bool standardOutputRedirected()
{
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    return out != nullptr && out != INVALID_HANDLE_VALUE;
}

void applyTitleBarTheme(HWND window)
{
    DWORD lightTheme = 0;
    DWORD size = sizeof(lightTheme);
    const LSTATUS status = ::RegGetValueW(
        HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &lightTheme, &size);
    if (status != ERROR_SUCCESS)
        return; // the title bar keeps the system default
    const BOOL dark = lightTheme == 0 ? TRUE : FALSE;
    ::DwmSetWindowAttribute(window, dwmwaUseImmersiveDarkMode, &dark, sizeof(dark));
}

// Re-applies the title bar theme when the user switches between light and dark.
class TitleBarThemeFilter final : public QAbstractNativeEventFilter {
public:
    explicit TitleBarThemeFilter(HWND window) : m_window(window) {}

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->hwnd == m_window && msg->message == WM_DWMCOLORIZATIONCOLORCHANGED)
            applyTitleBarTheme(m_window);
        return false; // Qt still sees the message
    }

private:
    HWND m_window;
};

QString utf8Argument(const wchar_t *argument)
{
    const int length = static_cast<int>(::wcsnlen(argument, maxArgumentLength));
    if (length == 0)
        return {};
    const int bytes =
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argument, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return {};
    QByteArray utf8(bytes, Qt::Uninitialized);
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argument, length, utf8.data(), bytes, nullptr,
                              nullptr)
        != bytes)
        return {};
    return QString::fromUtf8(utf8);
}

class WindowsHostPlatform final : public HostPlatform {
public:
    ~WindowsHostPlatform() override
    {
        if (m_filter && QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(m_filter.get());
        if (m_comInitialised)
            ::CoUninitialize();
    }

    void attachConsole() override
    {
        if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
            // A GUI program gets no standard handles from the console it
            // attaches to; output redirected to a file or pipe stays where it is.
            if (!standardOutputRedirected())
                reopenStandardStreams();
            return;
        }
        if (::IsDebuggerPresent())
            createAndAttachConsole();
    }

    void initialiseThread() override
    {
        const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        m_comInitialised = SUCCEEDED(hr);
    }

    bool probeNoAudioEndpoint() override
    {
        IMMDeviceEnumerator *enumerator = nullptr;
        HRESULT hr = ::CoCreateInstance(clsidMMDeviceEnumerator, nullptr, CLSCTX_ALL, iidIMMDeviceEnumerator,
                                        reinterpret_cast<void **>(&enumerator));
        if (FAILED(hr) || !enumerator)
            return false; // a probe that fails counts as audio present

        IMMDeviceCollection *collection = nullptr;
        hr = enumerator->EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE, &collection);
        if (FAILED(hr) || !collection) {
            enumerator->Release();
            return false;
        }

        UINT count = 0;
        hr = collection->GetCount(&count);
        collection->Release();
        enumerator->Release();
        if (FAILED(hr))
            return false;
        return count == 0;
    }

    void showNoAudioMessage() override
    {
        const QString text = noAudioMessageText();
        const QString caption = noAudioCaption();
        ::MessageBoxW(nullptr, reinterpret_cast<const wchar_t *>(text.utf16()),
                      reinterpret_cast<const wchar_t *>(caption.utf16()), MB_OK | MB_ICONINFORMATION);
    }

    QStringList commandLineArguments(int, char **) override
    {
        QStringList args;
        int count = 0;
        LPWSTR *argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
        if (!argv)
            return args;
        for (int i = 1; i < count; ++i)
            args << utf8Argument(argv[i]);
        ::LocalFree(argv);
        return args;
    }

    void prepareWindow(QWindow &window) override
    {
        const HWND hwnd = reinterpret_cast<HWND>(window.winId());
        if (!hwnd)
            return;
        if (HICON icon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(appIconResource))) {
            ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
            ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
        }
        applyTitleBarTheme(hwnd);
        if (QCoreApplication::instance() && !m_filter) {
            m_filter = std::make_unique<TitleBarThemeFilter>(hwnd);
            QCoreApplication::instance()->installNativeEventFilter(m_filter.get());
        }
    }

    // Direct3D is there on every Windows machine that runs the client.
    void chooseRenderer() override {}

private:
    bool m_comInitialised = false;
    std::unique_ptr<TitleBarThemeFilter> m_filter;
};

} // namespace

std::unique_ptr<HostPlatform> HostPlatform::create()
{
    return std::make_unique<WindowsHostPlatform>();
}

} // namespace velmora::host

#pragma once

// What this machine and build can do in calls, fixed once per process at
// start-up: screen sharing, the sound devices found at start, and the notices
// that explain this system's limits to the user.

#include <QString>
#include <QStringList>

#include <functional>

namespace velmora {

enum class AppPlatform { android, ios, macos, windows, linux_ };
enum class DisplayServer { wayland, windows, x11 };
enum class ScreenSharePicker { inApp };

// The enumerator's name ("windows", "x11", ...) as diagnostics report it.
QString appPlatformName(AppPlatform platform);
QString displayServerName(DisplayServer server);

class PlatformCapabilities {
public:
    // Reads one environment variable (empty when unset).
    using Environment = std::function<QString(const char *)>;

    static constexpr auto noAudioNotice =
        "No audio device was found when Velmora started. Voice calls and screen sharing are unavailable until a "
        "sound device is connected and the app is restarted.";
    static constexpr auto waylandNotice =
        "Screen sharing is not available in a Wayland session yet. Sign in to an X11 session to share your screen.";

    // The capabilities of the platform this client runs on (the form below
    // that fits it), from the process environment and the GUI platform's name.
    static PlatformCapabilities current();
    // Windows: everything on, unless the host found no sound device.
    static PlatformCapabilities _windows(const Environment &environment, const QString &osVersion);
    // Linux: the display server comes from the GUI platform's name ("xcb",
    // "wayland", ...; the session's variables decide for others such as
    // "offscreen"); sharing needs X11.
    static PlatformCapabilities _linux(const Environment &environment, const QString &guiPlatformName,
                                       const QString &osVersion);

    AppPlatform platform = AppPlatform::windows;
    DisplayServer displayServer = DisplayServer::windows;
    bool share = true;
    bool hotkeys = true;
    bool keyring = true;
    ScreenSharePicker screenSharePicker = ScreenSharePicker::inApp;
    bool audioAvailable = true;
    QStringList notices;
    QString osVersion; // the operating system's version text

    // The platform and the first three words of the version text: "windows 10 ..."
    // or, with a display server of its own, "linux/x11 Debian GNU/Linux 12".
    [[nodiscard]] QString diagnosticsTag() const;
    // "PlatformCapabilities(<tag>, share: true, hotkeys: false, keyring: true)".
    [[nodiscard]] QString toString() const;

    friend bool operator==(const PlatformCapabilities &, const PlatformCapabilities &) = default;
};

} // namespace velmora

/*
 * Works out, once at start-up, what this machine can do in calls. current() chooses the Windows or
 * Linux form and passes in the real environment reader. Passing any other reader lets the same
 * code be checked against a made-up environment. The Linux form finds the display server, allows
 * sharing only on X11, and adds at most one notice. diagnosticsTag() and toString() turn the
 * result into short text for diagnostics.
 */
#include "data/platform/platform_capabilities.h"

#include <QGuiApplication>
#include <QSysInfo>

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

QString processEnvironment(const char *name)
{
    return qEnvironmentVariable(name);
}

// The host sets this when it found no audio endpoint at start.
bool audioAvailableIn(const PlatformCapabilities::Environment &environment)
{
    // Only the exact value "1" turns audio off; unset, empty or any other value leaves it on.
    return environment("VELMORA_AUDIO_UNAVAILABLE") != "1"_L1;
}

} // namespace

QString appPlatformName(AppPlatform platform)
{
    switch (platform) {
    case AppPlatform::android:
        return u"android"_s;
    case AppPlatform::ios:
        return u"ios"_s;
    case AppPlatform::macos:
        return u"macos"_s;
    case AppPlatform::windows:
        return u"windows"_s;
    case AppPlatform::linux_:
        return u"linux"_s;
    }
    // Reached only for a value outside the enumerators; it reports as "windows".
    return u"windows"_s;
}

QString displayServerName(DisplayServer server)
{
    switch (server) {
    case DisplayServer::wayland:
        return u"wayland"_s;
    case DisplayServer::windows:
        return u"windows"_s;
    case DisplayServer::x11:
        return u"x11"_s;
    }
    // Reached only for a value outside the enumerators.
    return u"windows"_s;
}

PlatformCapabilities PlatformCapabilities::current()
{
    const QString version = QSysInfo::prettyProductName();
#ifdef Q_OS_WIN
    return _windows(processEnvironment, version);
#else
    return _linux(processEnvironment, QGuiApplication::platformName(), version);
#endif
}

PlatformCapabilities PlatformCapabilities::_windows(const Environment &environment, const QString &osVersion)
{
    PlatformCapabilities c;
    c.audioAvailable = audioAvailableIn(environment);
    if (!c.audioAvailable)
        c.notices.append(QString::fromLatin1(noAudioNotice));
    c.osVersion = osVersion;
    return c;
}

PlatformCapabilities PlatformCapabilities::_linux(const Environment &environment, const QString &guiPlatformName,
                                                  const QString &osVersion)
{
    PlatformCapabilities c;
    c.platform = AppPlatform::linux_;
    // A prefix match also accepts variants such as "wayland-egl".
    if (guiPlatformName.startsWith("wayland"_L1))
        c.displayServer = DisplayServer::wayland;
    else if (guiPlatformName == "xcb"_L1)
        c.displayServer = DisplayServer::x11;
    else // offscreen, minimal, ...: whatever the session is
        c.displayServer = environment("XDG_SESSION_TYPE") == "wayland"_L1
                                  || (environment("DISPLAY").isEmpty() && !environment("WAYLAND_DISPLAY").isEmpty())
                              ? DisplayServer::wayland
                              : DisplayServer::x11;
    // Screens and windows are captured through X11; a Wayland session needs
    // the desktop portal, which this client does not speak yet.
    c.share = c.displayServer == DisplayServer::x11;
    c.hotkeys = false;
    c.keyring = true;
    c.audioAvailable = audioAvailableIn(environment);
    // At most one notice is added: a missing sound device hides the Wayland notice, since sharing
    // is unavailable either way.
    if (!c.audioAvailable)
        c.notices.append(QString::fromLatin1(noAudioNotice));
    else if (!c.share)
        c.notices.append(QString::fromLatin1(waylandNotice));
    c.osVersion = osVersion;
    return c;
}

QString PlatformCapabilities::diagnosticsTag() const
{
    // Keeps the first three space-separated words: "Debian GNU/Linux 12 (bookworm)" becomes
    // "Debian GNU/Linux 12"; a shorter text is kept whole.
    const QString version = osVersion.split(u' ').mid(0, 3).join(u' ');
    QString tag = appPlatformName(platform);
    // The "windows" display server is never appended, so Windows gives "windows 10 Pro" while
    // Linux gives "linux/x11 ...".
    if (displayServer == DisplayServer::wayland || displayServer == DisplayServer::x11)
        tag += u'/' + displayServerName(displayServer);
    return tag + u' ' + version;
}

QString PlatformCapabilities::toString() const
{
    const auto flag = [](bool b) { return b ? u"true"_s : u"false"_s; };
    // The flags appear in a fixed order; audioAvailable and notices are left out.
    return "PlatformCapabilities("_L1 + diagnosticsTag() + ", share: "_L1 + flag(share) + ", hotkeys: "_L1
           + flag(hotkeys) + ", keyring: "_L1 + flag(keyring) + u')';
}

} // namespace velmora

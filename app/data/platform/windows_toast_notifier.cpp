/*
 * Windows toasts for an unpackaged application. initialise must run first: it sets the process's
 * application user model id, registers that id's display name and activator for the current user,
 * and creates the notifier kept in Platform. show refuses to run until that notifier exists. WinRT
 * errors from either step are rethrown as DesktopNotificationError carrying the WinRT message.
 */
#include "data/platform/windows_toast_notifier.h"

#include "data/platform/toast_xml.h"

#include <shobjidl.h>
#include <windows.h>
#include <winrt/Windows.Data.Xml.Dom.h>
#include <winrt/Windows.Foundation.h>
#include <winrt/Windows.UI.Notifications.h>

namespace velmora {

namespace {

namespace notifications = winrt::Windows::UI::Notifications;
namespace xml = winrt::Windows::Data::Xml::Dom;

std::wstring wide(const QString &text)
{
    return text.toStdWString();
}

void setRegistryString(HKEY key, const wchar_t *name, const std::wstring &value)
{
    // The size is in bytes and includes the terminating null: "Abc" gives (3 + 1) × 2 = 8 bytes.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                   DWORD((value.size() + 1) * sizeof(wchar_t)));
}

// An unpackaged application names itself and its activator for the current
// user, so that the toasts show its name and land in its group.
void registerApplication(const NotificationIdentity &identity)
{
    const std::wstring path = L"Software\\Classes\\AppUserModelId\\" + wide(identity.appId);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        throw DesktopNotificationError("could not register the application for notifications");
    setRegistryString(key, L"DisplayName", wide(identity.displayName));
    // Braces are added here, so an activatorGuid of X is stored as {X}.
    setRegistryString(key, L"CustomActivator", L"{" + wide(identity.activatorGuid) + L"}");
    RegCloseKey(key);
}

} // namespace

// Keeps the WinRT types out of the header. The notifier is a null handle until initialise
// succeeds.
struct WindowsToastNotifier::Platform {
    notifications::ToastNotifier notifier{nullptr};
};

WindowsToastNotifier::WindowsToastNotifier() : m_platform(std::make_unique<Platform>()) {}

WindowsToastNotifier::~WindowsToastNotifier() = default;

QCoro::Task<> WindowsToastNotifier::initialise(NotificationIdentity identity)
{
    try {
        if (FAILED(SetCurrentProcessExplicitAppUserModelID(wide(identity.appId).c_str())))
            throw DesktopNotificationError("could not set the application user model id");
        registerApplication(identity);
        // Created only after the id has been set and registered.
        m_platform->notifier = notifications::ToastNotificationManager::CreateToastNotifier(
            winrt::hstring(wide(identity.appId)));
    } catch (const winrt::hresult_error &e) {
        throw DesktopNotificationError(QString::fromStdWString(std::wstring(e.message())).toStdString());
    }
    co_return;
}

QCoro::Task<> WindowsToastNotifier::show(quint32 id, QString title, QString body)
{
    if (!m_platform->notifier)
        throw DesktopNotificationError("notifications are not initialised");
    try {
        xml::XmlDocument document;
        // The title and body arrive here already escaped by toastXml, so LoadXml parses only the
        // fixed toast structure.
        document.LoadXml(winrt::hstring(wide(toastXml(title, body))));
        notifications::ToastNotification toast(document);
        // The tag is the id in decimal: 42 becomes "42".
        toast.Tag(winrt::hstring(wide(QString::number(id))));
        m_platform->notifier.Show(toast);
    } catch (const winrt::hresult_error &e) {
        throw DesktopNotificationError(QString::fromStdWString(std::wstring(e.message())).toStdString());
    }
    co_return;
}

} // namespace velmora

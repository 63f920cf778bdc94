/*
 * Implements the sign-in and create-account form: texts that depend on the mode, checks made
 * before anything is sent, and the submit path into the current-user session. submitAsync clears
 * old messages, validates, marks the form busy, and starts registerAccount or signIn depending on
 * the mode. A failure comes back through the present callback given to runAction, which fills the
 * banner and the per-field server messages. errorFor lets each field property prefer a validator
 * message over a server one. toggleMode is refused while busy, and it clears every message so none
 * carries over from one mode to the other.
 */
#include "features/auth/sign_in_screen.h"

#include "providers/config_providers.h"
#include "providers/session_providers.h"
#include "core/logging.h"
#include "core/async/guard.h"
#include "core/screen/pages.h"
#include "core/task.h"
#include "data/api/api_errors.h"

VELMORA_PAGE(signIn, "qrc:/qt/qml/Velmora/Auth/SignInScreen.qml")

namespace velmora {

void SignInScreenState::onAttached()
{
    // Emitting changed refreshes the bound serverAddress along with every other property that
    // notifies on changed.
    m_serverAddress = read(configProvider).server();
    emit changed();
}

QString SignInScreenState::subtitle() const
{
    return m_registering ? QStringLiteral("Create your account") : QStringLiteral("Sign in to continue");
}

QString SignInScreenState::primaryLabel() const
{
    return m_registering ? QStringLiteral("Create account") : QStringLiteral("Sign in");
}

QString SignInScreenState::modeLinkLabel() const
{
    return m_registering ? QStringLiteral("I already have an account") : QStringLiteral("I have an invite code");
}

QString SignInScreenState::usernameCaption() const
{
    return m_registering ? QStringLiteral("Lowercase letters, digits, _ and - only") : QString();
}

QString SignInScreenState::passwordCaption() const
{
    return m_registering ? QStringLiteral("At least 12 characters") : QString();
}

QString SignInScreenState::passwordAutofillHint() const
{
    return m_registering ? QStringLiteral("newPassword") : QStringLiteral("password");
}

QString SignInScreenState::obscureToggleTooltip() const
{
    return m_obscurePassword ? QStringLiteral("Show password") : QStringLiteral("Hide password");
}

// Field keys are the server's field names, such as "invite_code"; a field with no message in
// either map gets an empty string.
QString SignInScreenState::errorFor(const QString &field) const
{
    // A failed validator blocks submission, so it and a server message never coexist.
    if (auto it = m_validatorErrors.find(field); it != m_validatorErrors.end())
        return it->second;
    if (auto it = m_fieldErrors.find(field); it != m_fieldErrors.end())
        return it->second;
    return {};
}

// Only failing fields get a key. The invite code and the minimum lengths are checked only when
// registering, so sign-in needs just a non-empty username and password. For example, registering
// with username " ab " trims to "ab", which has size 2 and gets "At least 3 characters".
std::map<QString, QString> SignInScreenState::validate() const
{
    std::map<QString, QString> errors;
    if (m_registering && m_inviteCode.trimmed().isEmpty())
        errors[QStringLiteral("invite_code")] = QStringLiteral("An invite code is required");
    const QString username = m_username.trimmed();
    if (username.isEmpty())
        errors[QStringLiteral("username")] = QStringLiteral("A username is required");
    else if (m_registering && username.size() < 3)
        errors[QStringLiteral("username")] = QStringLiteral("At least 3 characters");
    // The password is never trimmed: blanks are part of it.
    if (m_password.isEmpty())
        errors[QStringLiteral("password")] = QStringLiteral("A password is required");
    else if (m_registering && m_password.size() < 12)
        errors[QStringLiteral("password")] = QStringLiteral("At least 12 characters");
    return errors;
}

void SignInScreenState::submit()
{
    // Hands the task to spawn without awaiting it, so a QML call returns at once.
    spawn(submitAsync());
}

QCoro::Task<> SignInScreenState::submitAsync()
{
    // Stops a second submit from overlapping one already in flight.
    if (m_busy)
        co_return;
    // Old banner and server messages are dropped before validating, so a new attempt never shows
    // stale errors.
    m_bannerError.clear();
    m_fieldErrors.clear();
    m_validatorErrors = validate();
    // A validation failure emits changed so the error properties refresh; busy is never set and
    // nothing is sent.
    if (!m_validatorErrors.empty()) {
        emit changed();
        co_return;
    }
    m_busy = true;
    emit changed();

    // With no container there is no session to call, so busy is undone and the banner shows the
    // unreachable message.
    if (!container()) {
        // Logged by the base when the screen found no application state.
        m_busy = false;
        m_bannerError = unreachableMessage;
        emit changed();
        co_return;
    }
    // The guard is taken before the await; if the state is gone by the time runAction finishes,
    // the guard is false and no member is touched.
    const auto guard = guardOf(this);
    const QString username = m_username.trimmed();
    const QString password = m_password;
    auto &session = notifier(currentUserProvider);
    // The display name falls back to the trimmed username when it is blank; the password is passed
    // exactly as typed.
    QCoro::Task<> attempt = m_registering
        ? session.registerAccount(m_displayName.trimmed().isEmpty() ? username : m_displayName.trimmed(),
                                  m_inviteCode.trimmed(), password, username)
        : session.signIn(username, password);
    ActionOptions options;
    options.fallbackMessage = unreachableMessage;
    // The form has its own banner and shows the server's word on each field.
    options.present = [this](const ActionFailure &failure) {
        m_bannerError = failure.message;
        try {
            std::rethrow_exception(failure.error);
        } catch (const ApiException &e) {
            for (const FieldError &f : e.fields())
                m_fieldErrors[f.field] = f.message;
        } catch (...) {
        }
    };
    co_await runAction(std::move(attempt), std::move(options));
    if (!guard)
        co_return;
    // This is the only place busy is cleared after an attempt, and this emit also shows whatever
    // the present callback set.
    m_busy = false;
    emit changed();
}

void SignInScreenState::toggleMode()
{
    // Ignored while busy, so the mode cannot switch while a request is in flight; the typed field
    // values are kept.
    if (m_busy)
        return;
    m_registering = !m_registering;
    m_bannerError.clear();
    m_fieldErrors.clear();
    m_validatorErrors.clear();
    emit changed();
}

void SignInScreenState::toggleObscurePassword()
{
    m_obscurePassword = !m_obscurePassword;
    emit changed();
}

} // namespace velmora

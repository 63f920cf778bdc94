#include "features/auth/sign_in_screen.h"

#include "app_providers.h"
#include "core/logging.h"
#include "core/provider_scope.h"
#include "core/task.h"
#include "data/api/api_errors.h"

#include <QPointer>

namespace velmora {

SignInScreenState::SignInScreenState(QObject *parent) : QObject(parent) {}

SignInScreenState::~SignInScreenState() = default;

void SignInScreenState::componentComplete()
{
    if (Container *c = ProviderScope::of(this))
        attach(*c);
}

void SignInScreenState::attach(Container &container)
{
    // The notifier is looked up per call: the container may have rebuilt it
    // since the screen appeared.
    Container *c = &container;
    m_actions.signIn = [c](QString username, QString password) {
        return c->notifier(currentUserProvider).signIn(std::move(username), std::move(password));
    };
    m_actions.registerAccount = [c](QString displayName, QString inviteCode, QString password, QString username) {
        return c->notifier(currentUserProvider)
            .registerAccount(std::move(displayName), std::move(inviteCode), std::move(password), std::move(username));
    };
    m_serverAddress = container.read(configProvider).server();
    emit changed();
}

void SignInScreenState::setActions(SignInActions actions, QString serverAddress)
{
    m_actions = std::move(actions);
    m_serverAddress = std::move(serverAddress);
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

QString SignInScreenState::errorFor(const QString &field) const
{
    // A failed validator blocks submission, so it and a server message never coexist.
    if (auto it = m_validatorErrors.find(field); it != m_validatorErrors.end())
        return it->second;
    if (auto it = m_fieldErrors.find(field); it != m_fieldErrors.end())
        return it->second;
    return {};
}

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
    spawn(submitAsync());
}

QCoro::Task<> SignInScreenState::submitAsync()
{
    if (m_busy)
        co_return;
    m_bannerError.clear();
    m_fieldErrors.clear();
    m_validatorErrors = validate();
    if (!m_validatorErrors.empty()) {
        emit changed();
        co_return;
    }
    m_busy = true;
    emit changed();

    QPointer<SignInScreenState> self(this);
    const QString username = m_username.trimmed();
    const QString password = m_password;
    try {
        if (m_registering) {
            const QString displayName = m_displayName.trimmed().isEmpty() ? username : m_displayName.trimmed();
            if (!m_actions.registerAccount)
                throw std::runtime_error("no session to register with");
            co_await m_actions.registerAccount(displayName, m_inviteCode.trimmed(), password, username);
        } else {
            if (!m_actions.signIn)
                throw std::runtime_error("no session to sign in with");
            co_await m_actions.signIn(username, password);
        }
    } catch (const ApiException &e) {
        if (self) {
            m_bannerError = e.message();
            for (const FieldError &f : e.fields())
                m_fieldErrors[f.field] = f.message;
        }
    } catch (...) {
        if (self)
            m_bannerError = unreachableMessage;
    }
    if (!self)
        co_return;
    m_busy = false;
    emit changed();
}

void SignInScreenState::toggleMode()
{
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

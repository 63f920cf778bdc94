/*
 * Every derived property, including the busy flag, the labels, the banner and the per-field
 * errors, notifies on the single changed signal, so one emit refreshes the whole form. The four
 * input fields are written by QML directly through MEMBER properties and notify fieldsChanged
 * instead. Each per-field error property asks errorFor with the server's field key, merging the
 * validator map and the server map. onAttached fills the server address; submit and submitAsync
 * run validate first and contact the session only when it returns no errors.
 */
#pragma once

#include "core/screen/screen_state.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <map>

namespace velmora {

// State of the sign-in / create-account form. The QML view binds to it and
// forwards input; validation, texts that depend on the mode and the calls to
// the session live here.
class SignInScreenState : public velmora::ScreenState {
    Q_OBJECT
    QML_NAMED_ELEMENT(SignInScreenState)

    Q_PROPERTY(QString username MEMBER m_username NOTIFY fieldsChanged)
    Q_PROPERTY(QString password MEMBER m_password NOTIFY fieldsChanged)
    Q_PROPERTY(QString displayName MEMBER m_displayName NOTIFY fieldsChanged)
    Q_PROPERTY(QString inviteCode MEMBER m_inviteCode NOTIFY fieldsChanged)

    Q_PROPERTY(bool registering READ registering NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool obscurePassword READ obscurePassword NOTIFY changed)
    Q_PROPERTY(QString bannerError READ bannerError NOTIFY changed)

    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString primaryLabel READ primaryLabel NOTIFY changed)
    Q_PROPERTY(QString modeLinkLabel READ modeLinkLabel NOTIFY changed)
    Q_PROPERTY(QString usernameCaption READ usernameCaption NOTIFY changed)
    Q_PROPERTY(QString passwordCaption READ passwordCaption NOTIFY changed)
    Q_PROPERTY(QString passwordAutofillHint READ passwordAutofillHint NOTIFY changed)
    Q_PROPERTY(QString obscureToggleTooltip READ obscureToggleTooltip NOTIFY changed)
    Q_PROPERTY(QString serverAddress READ serverAddress NOTIFY changed)

    Q_PROPERTY(QString inviteCodeError READ inviteCodeError NOTIFY changed)
    Q_PROPERTY(QString usernameError READ usernameError NOTIFY changed)
    Q_PROPERTY(QString displayNameError READ displayNameError NOTIFY changed)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY changed)

public:
    // Shown in the banner when there is no container, and passed to runAction as the fallback
    // message for failures.
    static inline const QString unreachableMessage =
        QStringLiteral("Could not reach the server. Check your connection and try again.");

    using ScreenState::ScreenState;

    [[nodiscard]] bool registering() const { return m_registering; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] bool obscurePassword() const { return m_obscurePassword; }
    [[nodiscard]] const QString &bannerError() const { return m_bannerError; }

    [[nodiscard]] QString subtitle() const;
    [[nodiscard]] QString primaryLabel() const;
    [[nodiscard]] QString modeLinkLabel() const;
    [[nodiscard]] QString usernameCaption() const;
    [[nodiscard]] QString passwordCaption() const;
    [[nodiscard]] QString passwordAutofillHint() const;
    [[nodiscard]] QString obscureToggleTooltip() const;
    [[nodiscard]] const QString &serverAddress() const { return m_serverAddress; }

    [[nodiscard]] QString inviteCodeError() const { return errorFor(QStringLiteral("invite_code")); }
    [[nodiscard]] QString usernameError() const { return errorFor(QStringLiteral("username")); }
    // validate never sets "display_name", so this only ever shows a message the server returned.
    [[nodiscard]] QString displayNameError() const { return errorFor(QStringLiteral("display_name")); }
    [[nodiscard]] QString passwordError() const { return errorFor(QStringLiteral("password")); }

    // These setters assign without emitting fieldsChanged, unlike writes from QML through the
    // MEMBER properties.
    void setUsername(const QString &v) { m_username = v; }
    void setPassword(const QString &v) { m_password = v; }
    void setDisplayName(const QString &v) { m_displayName = v; }
    void setInviteCode(const QString &v) { m_inviteCode = v; }

    // Runs the validators and, when they pass, the session call. Ignored while busy.
    Q_INVOKABLE void submit();
    // The same, awaitable (tests and keyboard handling share it).
    QCoro::Task<> submitAsync();
    Q_INVOKABLE void toggleMode();
    Q_INVOKABLE void toggleObscurePassword();

signals:
    void changed();
    void fieldsChanged();

protected:
    void onAttached() override;

private:
    [[nodiscard]] QString errorFor(const QString &field) const;
    // Validator messages of the current mode, keyed like the server's field errors.
    [[nodiscard]] std::map<QString, QString> validate() const;

    QString m_serverAddress;
    QString m_username;
    QString m_password;
    QString m_displayName;
    QString m_inviteCode;
    // False means sign-in mode, the default; toggleMode flips it.
    bool m_registering = false;
    bool m_busy = false;
    // The password starts hidden.
    bool m_obscurePassword = true;
    QString m_bannerError;
    // Filled by validate on each submit; m_fieldErrors holds the per-field messages from an
    // ApiException. Both are cleared on submit and on a mode switch.
    std::map<QString, QString> m_validatorErrors;
    std::map<QString, QString> m_fieldErrors;
};

} // namespace velmora

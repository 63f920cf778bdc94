#pragma once

#include "core/provider_container.h"
#include "data/api/current_user_notifier.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

namespace velmora {

class AppConfig;

// Decides which screen fills the window: a refusal for a misconfigured build,
// the splash while the session is restored, sign-in, or the shell.
class RootRouter : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(Screen screen READ screen NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString body READ body NOTIFY changed)

public:
    enum class Screen { FatalConfigError, Splash, SignIn, Shell };
    Q_ENUM(Screen)

    explicit RootRouter(QObject *parent = nullptr);

    [[nodiscard]] Screen screen() const { return m_screen; }
    [[nodiscard]] const QString &title() const { return m_title; }
    [[nodiscard]] const QString &body() const { return m_body; }

    // The refusal that applies to a configuration, if any: title and body.
    struct Refusal {
        QString title;
        QString body;
    };
    static std::optional<Refusal> refusalFor(const AppConfig &config);
    // The screen for a state of the session user: the splash only while loading
    // without a carried value; a carried value decides otherwise.
    static Screen screenFor(const SessionUser &user);

    // Binds to a container explicitly (tests); QML instances find theirs on completion.
    void attach(Container &container);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void changed();

private:
    void decide();
    void show(Screen screen, QString title = {}, QString body = {});

    Container *m_container = nullptr;
    Screen m_screen = Screen::Splash;
    QString m_title;
    QString m_body;
    Subscription m_userSubscription;
};

} // namespace velmora

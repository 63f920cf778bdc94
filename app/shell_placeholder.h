#pragma once

#include "core/provider_container.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// What stands where the shell will be: who is signed in, whether the live
// connection is up, and a way to sign out.
class ShellPlaceholderState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString userName READ userName NOTIFY changed)
    Q_PROPERTY(QString connection READ connection NOTIFY changed)

public:
    explicit ShellPlaceholderState(QObject *parent = nullptr);

    [[nodiscard]] const QString &userName() const { return m_userName; }
    // "connected", "reconnecting", ...
    [[nodiscard]] const QString &connection() const { return m_connection; }

    Q_INVOKABLE void signOut();

    void attach(Container &container);
    void classBegin() override {}
    void componentComplete() override;

signals:
    void changed();

private:
    void update();

    Container *m_container = nullptr;
    QString m_userName;
    QString m_connection;
    Subscription m_user;
    Subscription m_state;
};

} // namespace velmora

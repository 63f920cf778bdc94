#pragma once

// Transient messages: one banner at a time at the top of the page, with a
// "Dismiss" button, shown for 5 seconds unless told otherwise. Screens report
// outcomes with showMessage(this, ...); the banner host of the window (the
// MessageHost view, mounted once by the root) draws them.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>

class QQmlEngine;
class QJSEngine;

namespace velmora {

inline constexpr std::chrono::milliseconds defaultMessageDuration{5000};

// One per QML engine: where messages for that engine's windows go. QML sees
// it as the singleton `Messenger`.
class Messenger : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QQuickItem *host READ host WRITE setHost NOTIFY hostChanged)

public:
    static Messenger *create(QQmlEngine *engine, QJSEngine *);
    static Messenger *forEngine(QQmlEngine *engine);
    // The messenger of the engine that created `context` (a QML-created
    // object or one of its children); null outside QML.
    static Messenger *of(const QObject *context);

    [[nodiscard]] QQuickItem *host() const { return m_host; }
    void setHost(QQuickItem *host);

    void show(const QString &text, std::chrono::milliseconds duration);
    Q_INVOKABLE void show(const QString &text, int durationMs = int(defaultMessageDuration.count()));

signals:
    // The host replaces whatever it shows with this message.
    void messageRequested(const QString &text, int durationMs);
    void hostChanged();

private:
    explicit Messenger(QObject *parent) : QObject(parent) {}
    QPointer<QQuickItem> m_host;
};

// The messenger for one use from a screen, as `AppMessenger.of(context).show(text)`.
class AppMessenger {
public:
    static AppMessenger of(const QObject *context) { return AppMessenger(Messenger::of(context)); }
    void show(const QString &text, std::chrono::milliseconds duration = defaultMessageDuration) const;

private:
    explicit AppMessenger(Messenger *messenger) : m_messenger(messenger) {}
    QPointer<Messenger> m_messenger;
};

// The usual way for a screen to report an outcome or an error.
void showMessage(const QObject *context, const QString &text,
                 std::chrono::milliseconds duration = defaultMessageDuration);

} // namespace velmora

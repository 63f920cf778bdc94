#pragma once

// The base of every screen's C++ state: the QML view creates it, it finds the
// application's state container through the engine, watches the providers it
// shows, and runs the user's actions with one way of reporting their failure.
//
// A screen derives from ScreenState, declares its Q_PROPERTYs, and overrides
// onAttached() to watch what it shows. Tests attach it to a container of their
// own (with overridden providers) and drive it exactly as the view does.

#include "core/logging.h"
#include "core/provider_container.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <functional>
#include <vector>

namespace velmora {

// A failed user action as the screen presents it.
struct ActionFailure {
    QString message;          // what to show (never empty)
    std::exception_ptr error; // what was thrown, for screens that read more (field errors)
};

struct ActionOptions {
    // Shown when the failure carries no text of its own (the network failed).
    QString fallbackMessage;
    // Where the failure goes; the window's message banner when not set.
    std::function<void(const ActionFailure &)> present;
};

class ScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ANONYMOUS

public:
    // The sentence for a user action that could not reach the server.
    static const QString connectionMessage;

    explicit ScreenState(QObject *parent = nullptr);
    ~ScreenState() override;
    ScreenState(const ScreenState &) = delete;
    ScreenState &operator=(const ScreenState &) = delete;
    ScreenState(ScreenState &&) = delete;
    ScreenState &operator=(ScreenState &&) = delete;

    // Binds the screen to `container` once; QML instances do it on completion
    // with the container of their engine.
    void attach(Container &container);
    [[nodiscard]] Container *container() const { return m_container; }

    void classBegin() override {}
    void componentComplete() override;

    // Runs one action of the user to its end and reports a failure: the text
    // of an error meant for people (the server's refusal), else the fallback
    // sentence; a cancelled request says nothing; anything else is also logged
    // as unexpected. True when the action completed.
    QCoro::Task<bool> runAction(QCoro::Task<> action, ActionOptions options = {});
    // The same without waiting for the outcome (a button's click handler).
    void startAction(QCoro::Task<> action, ActionOptions options = {});

    // What a failure means to the user, or none when nothing is to be shown.
    [[nodiscard]] static std::optional<QString> messageFor(const std::exception_ptr &error,
                                                           const QString &fallback);

    // Reports an outcome through the window's message banner.
    void show(const QString &text);

signals:
    // Every text this screen put in the message banner (tests and diagnostics listen).
    void messageShown(const QString &text);

protected:
    // Called once the container is known: watch and read what the screen shows.
    virtual void onAttached() {}

    // Calls `listener` after every change of `provider` for as long as the screen lives.
    template <class P, class F>
    void watch(const P &provider, F listener)
    {
        m_subscriptions.push_back(m_container->listen(provider, std::move(listener)));
    }
    // Keeps a subscription made another way for as long as the screen lives.
    void keep(Subscription subscription) { m_subscriptions.push_back(std::move(subscription)); }
    // Drops every subscription (a screen that re-targets what it watches).
    void unwatchAll() { m_subscriptions.clear(); }

    template <class P>
    decltype(auto) read(const P &provider) const
    {
        return m_container->read(provider);
    }
    template <class P>
    auto &notifier(const P &provider) const
    {
        return m_container->notifier(provider);
    }

    [[nodiscard]] Logger logger() const { return Logger(); }

private:
    Container *m_container = nullptr;
    std::vector<Subscription> m_subscriptions;
};

} // namespace velmora

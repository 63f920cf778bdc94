#pragma once

// The one gateway to the desktop's notifications: initialised once at start,
// then shows each key at most once per run.

#include "core/logging.h"
#include "data/platform/desktop_notifier.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

namespace velmora {

class NotificationService : public QObject {
    Q_OBJECT
public:
    // The shown keys are forgotten all at once when there are more than this many.
    static constexpr qsizetype maxKeys = 500;
    // Bodies longer than this many characters are cut to cutLength and "…".
    static constexpr qsizetype maxBodyLength = 180;
    static constexpr qsizetype cutLength = 177;
    // A ring key is remembered this long, so that a later ring to the same channel notifies again.
    static constexpr std::chrono::milliseconds ringKeyLifetime{60'000};

    // The identity fixed at build time: "Velmora", its desktop entry / user model
    // id, its toast activator and its icon.
    static NotificationIdentity buildIdentity();

    NotificationService(Logger logger, std::unique_ptr<DesktopNotifier> notifier,
                        NotificationIdentity identity = buildIdentity(), QObject *parent = nullptr);
    ~NotificationService() override;
    NotificationService(const NotificationService &) = delete;
    NotificationService &operator=(const NotificationService &) = delete;
    NotificationService(NotificationService &&) = delete;
    NotificationService &operator=(NotificationService &&) = delete;

    // Prepares the platform once. A failure is logged ("notifications
    // unavailable") and leaves notifications off; nothing is thrown.
    QCoro::Task<> initialise();
    // Shows one notification unless the key was shown before. While
    // initialisation is still under way it waits for it; when it failed, or was
    // never started, nothing is shown. Failures are logged at fine level.
    QCoro::Task<> show(QString body, QString key, QString title);

    [[nodiscard]] bool initialised() const { return m_init == Init::done; }
    [[nodiscard]] qsizetype shownKeyCount() const { return m_shownKeys.size(); }

    // The body as shown: more than 180 characters (user-perceived characters,
    // never split) become the first 177 and "…".
    static QString cutBody(const QString &body);
    // The numeric id of a key: a stable hash (FNV-1a over its UTF-8).
    static quint32 idForKey(const QString &key);

    // Tests shorten the ring key lifetime.
    void setRingKeyLifetime(std::chrono::milliseconds lifetime) { m_ringKeyLifetime = lifetime; }

signals:
    void initialiseFinished();

private:
    enum class Init { notStarted, running, done, failed };
    // Records the key; false when it is still remembered.
    bool remember(const QString &key);

    Logger m_logger;
    std::unique_ptr<DesktopNotifier> m_notifier;
    NotificationIdentity m_identity;
    Init m_init = Init::notStarted;
    // Key -> when it was shown (ms on m_clock).
    QHash<QString, qint64> m_shownKeys;
    QElapsedTimer m_clock;
    std::chrono::milliseconds m_ringKeyLifetime = ringKeyLifetime;
};

} // namespace velmora

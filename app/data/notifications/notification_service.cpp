/*
 * Gates desktop notifications behind a one-time platform initialisation and a per-run memory of
 * shown keys. initialise moves m_init from notStarted through running to done or failed, then
 * emits initialiseFinished. A second initialise waits on that signal, and so does any show started
 * in the meantime. show checks the key with remember, which is timed by m_clock, before it sends
 * the cut body and the hashed id to the DesktopNotifier.
 */
#include "data/notifications/notification_service.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QTextBoundaryFinder>

namespace velmora {

using namespace Qt::StringLiterals;

#ifndef VELMORA_DESKTOP_ENTRY
#define VELMORA_DESKTOP_ENTRY "velmora"
#endif

NotificationIdentity NotificationService::buildIdentity()
{
    // The build may define VELMORA_DESKTOP_ENTRY; otherwise "velmora" serves as both the app id
    // and the icon name.
    return NotificationIdentity{u"Velmora"_s, QStringLiteral(VELMORA_DESKTOP_ENTRY),
                                u"6a68ca7d-b2ba-4a1b-8df5-5ebe6d4c20c2"_s,
                                QStringLiteral(VELMORA_DESKTOP_ENTRY)};
}

NotificationService::NotificationService(Logger logger, std::unique_ptr<DesktopNotifier> notifier,
                                         NotificationIdentity identity, QObject *parent)
    : QObject(parent), m_logger(std::move(logger)), m_notifier(std::move(notifier)),
      m_identity(std::move(identity))
{
    // remember reads elapsed() from this clock, so the clock must be running before the first
    // show.
    m_clock.start();
}

NotificationService::~NotificationService() = default;

QCoro::Task<> NotificationService::initialise()
{
    if (m_init == Init::done)
        co_return;
    if (m_init == Init::running) {
        co_await qCoro(this, &NotificationService::initialiseFinished);
        co_return;
    }
    m_init = Init::running;
    QPointer<NotificationService> self(this);
    bool ok = false;
    std::exception_ptr error;
    try {
        co_await m_notifier->initialise(m_identity);
        ok = true;
    } catch (...) {
        error = std::current_exception();
    }
    // Checked before touching any member, because the service may have been destroyed while the
    // notifier was initialising.
    if (!self)
        co_return;
    if (ok) {
        m_init = Init::done;
    } else {
        // A failed state is not final: a later initialise call finds neither done nor running and
        // tries again.
        m_init = Init::failed;
        m_logger.warning(u"notifications unavailable"_s, error);
    }
    emit initialiseFinished();
}

bool NotificationService::remember(const QString &key)
{
    const qint64 now = m_clock.elapsed();
    const auto it = m_shownKeys.constFind(key);
    if (it != m_shownKeys.cend()) {
        const bool ring = key.startsWith(u"ring-"_s);
        // With the default lifetime, a ring key shown at 0 ms is refused at 30,000 ms but accepted
        // again at 61,000 ms; any other remembered key is refused for the rest of the run.
        if (!ring || now - it.value() < m_ringKeyLifetime.count())
            return false;
    }
    m_shownKeys.insert(key, now);
    // The 501st distinct key empties the map and keeps only itself, so older keys may notify
    // again.
    if (m_shownKeys.size() > maxKeys) {
        m_shownKeys.clear();
        m_shownKeys.insert(key, now);
    }
    return true;
}

QCoro::Task<> NotificationService::show(QString body, QString key, QString title)
{
    if (m_init == Init::notStarted || m_init == Init::failed)
        co_return;
    if (!remember(key))
        co_return;
    QPointer<NotificationService> self(this);
    if (m_init == Init::running) {
        co_await qCoro(this, &NotificationService::initialiseFinished);
        if (!self || m_init != Init::done)
            co_return;
    }
    const QString shownBody = cutBody(body);
    // Copied so that the catch does not read a member after the await, when the service may be
    // gone.
    const Logger logger = m_logger;
    try {
        co_await m_notifier->show(idForKey(key), title, shownBody);
    } catch (...) {
        logger.fine(u"notifications: could not show: "_s + errorText(std::current_exception()));
    }
}

QString NotificationService::cutBody(const QString &body)
{
    // Fewer code units than the limit: fewer characters too.
    if (body.size() <= maxBodyLength)
        return body;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, body);
    qsizetype count = 0;
    qsizetype cutAt = -1;
    // A body with 181 or more graphemes stops at the 181st and is cut at the boundary after the
    // 177th. A long body with fewer graphemes, such as many surrogate-pair emoji, comes back
    // whole.
    while (graphemes.toNextBoundary() != -1) {
        ++count;
        if (count == cutLength)
            cutAt = graphemes.position();
        if (count > maxBodyLength)
            return body.left(cutAt) + u"…"_s;
    }
    return body;
}

quint32 NotificationService::idForKey(const QString &key)
{
    // An empty key hashes to this starting value.
    quint32 hash = 2166136261u;
    for (const char byte : key.toUtf8()) {
        hash ^= quint8(byte);
        hash *= 16777619u;
    }
    return hash;
}

} // namespace velmora

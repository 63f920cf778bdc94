/*
 * Holds the choices of the mute dialog and applies them on confirmation. open sets the target,
 * resets both choices and puts the result back to open; QML's index setters go through chooseLevel
 * and chooseDuration, which emit choiceChanged only on a real change. confirm and cancel act only
 * while the result is open, so a second click or a later dismissal emits no second finished. The
 * mute itself is a stored function: attach binds it to the container's unread notifier, which QML
 * instances do in componentComplete.
 */
#include "features/unread/mute_dialog.h"

#include "core/provider_scope.h"
#include "providers/unread_providers.h"

#include <QVariantMap>

namespace velmora {

using namespace Qt::StringLiterals;

MuteDialogState::MuteDialogState(QObject *parent) : QObject(parent) {}

void MuteDialogState::attach(Container &container)
{
    // The container is captured by pointer, so it must outlive this dialog; the notifier is looked
    // up at each call.
    m_mute = [c = &container](const QString &id, MuteLevel level,
                              std::optional<std::chrono::milliseconds> length) {
        c->notifier(unreadProvider).mute(id, level, length);
    };
}

void MuteDialogState::componentComplete()
{
    // Outside a provider scope no container is found and the mute action stays as it was.
    if (Container *container = ProviderScope::of(this))
        attach(*container);
}

void MuteDialogState::open(const QString &id, const QString &name)
{
    m_id = id;
    m_name = name;
    m_level = MuteLevel::exceptMentions;
    m_duration = MuteDuration::oneHour;
    // Putting the result back to open lets confirm and cancel act again for this opening.
    m_result = Result::open;
    emit targetChanged();
    emit choiceChanged();
}

void MuteDialogState::confirm()
{
    if (m_result != Result::open)
        return;
    // Without a mute action confirm still closes the dialog as muted, but mutes nothing.
    if (m_mute)
        m_mute(m_id, m_level, muteDurations::length(m_duration));
    m_result = Result::muted;
    emit finished(m_result);
}

void MuteDialogState::cancel()
{
    if (m_result != Result::open)
        return;
    m_result = Result::cancelled;
    emit finished(m_result);
}

QString MuteDialogState::title() const
{
    return u"Mute "_s + m_name;
}

QString MuteDialogState::levelSectionLabel()
{
    return u"How much"_s;
}

QString MuteDialogState::durationSectionLabel()
{
    return u"For how long"_s;
}

QList<MuteLevel> MuteDialogState::offeredLevels()
{
    return {MuteLevel::exceptMentions, MuteLevel::all};
}

QVariantList MuteDialogState::levelChoices()
{
    return {
        QVariantMap{{u"title"_s, muteLevels::label(MuteLevel::exceptMentions)},
                    {u"subtitle"_s, u"Silent, unless somebody writes your name"_s}},
        QVariantMap{{u"title"_s, muteLevels::label(MuteLevel::all)},
                    {u"subtitle"_s, u"Silent even if somebody writes your name"_s}},
    };
}

QVariantList MuteDialogState::durationChoices()
{
    QVariantList list;
    for (MuteDuration d : muteDurations::all())
        list.append(QVariantMap{{u"label"_s, muteDurations::label(d)}});
    return list;
}

int MuteDialogState::levelIndex() const
{
    // open and chooseLevel only ever store offered levels, so this is 0 for "except mentions" and
    // 1 for "all".
    return int(offeredLevels().indexOf(m_level));
}

int MuteDialogState::durationIndex() const
{
    return int(muteDurations::all().indexOf(m_duration));
}

void MuteDialogState::setLevelIndex(int index)
{
    const QList<MuteLevel> levels = offeredLevels();
    // Indices outside the offered list are ignored, leaving the choice as it was.
    if (index >= 0 && index < levels.size())
        chooseLevel(levels.at(index));
}

void MuteDialogState::setDurationIndex(int index)
{
    const QList<MuteDuration> durations = muteDurations::all();
    if (index >= 0 && index < durations.size())
        chooseDuration(durations.at(index));
}

void MuteDialogState::chooseLevel(MuteLevel level)
{
    if (level == m_level || !offeredLevels().contains(level))
        return;
    m_level = level;
    emit choiceChanged();
}

void MuteDialogState::chooseDuration(MuteDuration duration)
{
    if (duration == m_duration)
        return;
    m_duration = duration;
    emit choiceChanged();
}

QString MuteDialogState::explanation() const
{
    if (m_duration == MuteDuration::untilCancelled)
        return u"It stays muted until you turn it back on."_s;
    // A duration labelled "1 hour" gives "It unmutes itself after 1 hour."
    return u"It unmutes itself after %1."_s.arg(muteDurations::label(m_duration).toLower());
}

QString MuteDialogState::cancelLabel()
{
    return u"Cancel"_s;
}

QString MuteDialogState::confirmLabel()
{
    return u"Mute"_s;
}

} // namespace velmora

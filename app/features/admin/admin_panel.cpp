/*
 * Presents one community's members and invites to an administrator. Members come from
 * membersProvider through a subscription that follow sets up; updateMembers rebuilds the rows,
 * overlaying role changes still in flight from m_pending. Invites are fetched into m_loadedInvites
 * by loadInvites, and showInvites turns them into rows and arms a timer for the next expiry. The
 * dialogs and the clipboard are reached through hooks set in the constructor. Coroutines check a
 * guard and m_open after each suspension, and close turns m_open off so that late answers are
 * dropped.
 */
#include "features/admin/admin_panel.h"

#include "core/confirm.h"
#include "core/popup_host.h"
#include "core/screen/pages.h"
#include "core/task.h"
#include "data/api/api_errors.h"
#include "providers/list_providers.h"
#include "providers/session_providers.h"

#include <QClipboard>
#include <QCoro/QCoroSignal>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QVariantMap>

VELMORA_PAGE(adminPanel, "qrc:/qt/qml/Velmora/Admin/AdminPanel.qml")

namespace velmora {

using namespace Qt::StringLiterals;

namespace admin {

// The position in this list is a member row's roleIndex and changeRole's index. The owner is not
// offered, so an owner row's roleIndex is -1.
QList<Role> offeredRoles()
{
    return {Role::member, Role::moderator, Role::admin};
}

QString formatInviteDate(const QDateTime &at, const QLocale &locale)
{
    // The locale's long date without the weekday and with the short month
    // name: "Dec 17, 2026" in American English, "17 Dec 2026" in British.
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    // A weekday at the start with its punctuation and spaces: "dddd, MMMM d, yyyy" becomes "MMMM
    // d, yyyy", and after the month replacement "MMM d, yyyy".
    static const QRegularExpression weekdayFirst(u"^\\s*dddd[,.]?\\s*"_s);
    // A weekday later in the pattern, taking the punctuation and spaces before it.
    static const QRegularExpression weekdayElsewhere(u"[,.]?\\s*dddd"_s);
    pattern.remove(weekdayFirst);
    pattern.remove(weekdayElsewhere);
    pattern.replace(u"MMMM"_s, u"MMM"_s);
    // Both parts are in local time; the time is always 24-hour HH:mm, whatever the locale.
    const QDateTime local = at.toLocalTime();
    return locale.toString(local.date(), pattern.trimmed()) + u' '
           + locale.toString(local.time(), u"HH:mm"_s);
}

InviteRow inviteRow(const Invite &invite, const std::optional<QString> &knownCode, const QDateTime &now,
                    const QLocale &locale)
{
    InviteRow row;
    row.id = invite.id();
    // A missing maxUses or usesRemaining counts as one use with one left.
    const qint64 maxUses = invite.maxUses().value_or(1);
    const qint64 usesRemaining = invite.usesRemaining().value_or(1);
    // At exactly expiresAt the invite is not yet expired.
    const bool expired = now > invite.expiresAt();
    const bool usedUp = invite.consumedAt().has_value() || usesRemaining <= 0;
    // A known code is both the title and what can be copied; without one the row is titled by its
    // creation date.
    if (knownCode) {
        row.code = *knownCode;
        row.title = *knownCode;
    } else {
        row.title = u"Created "_s + formatInviteDate(invite.createdAt(), locale);
    }
    const QString expires = formatInviteDate(invite.expiresAt(), locale);
    // Used up takes precedence over expired. For example, maxUses 3 with consumedAt set reads "All
    // 3 used"; with maxUses absent or 1 it reads "Used".
    if (usedUp)
        row.subtitle = !invite.maxUses() || *invite.maxUses() < 2 ? u"Used"_s : u"All %1 used"_s.arg(maxUses);
    else if (expired)
        row.subtitle = u"Expired"_s;
    else if (maxUses > 1)
        row.subtitle = u"%1 of %2 left \u00b7 expires %3"_s.arg(invite.remaining()).arg(maxUses).arg(expires);
    else
        row.subtitle = u"Expires "_s + expires;
    // Used-up or expired invites can be neither used nor revoked.
    row.usable = !usedUp && !expired;
    row.revocable = row.usable;
    return row;
}

QString usesLabel(int uses)
{
    return uses == 1 ? u"1 person"_s : u"%1 people"_s.arg(uses);
}

QString usesExplanation(int uses)
{
    // Zero and one both get the single-use sentence.
    if (uses <= 1)
        return u"It stops working as soon as somebody uses it."_s;
    return u"Anyone holding this code can join, up to %1 times. It is worth as much as %1 accounts if it leaks."_s
        .arg(uses);
}

QList<int> offeredUses()
{
    return {1, 3, 5, 10};
}

bool admitsFewer(const Invite &invite, int asked)
{
    // A missing maxUses counts as 1. Asking 5 when the server returns maxUses 3 or none gives
    // true; asking 1 never does.
    return asked > 1 && invite.maxUses().value_or(1) < asked;
}

} // namespace admin

void InviteUsesRequest::choose(int uses)
{
    // Repeats and values outside offeredUses are ignored, so chosenChanged is emitted only on a
    // real change.
    if (uses == m_chosen || !admin::offeredUses().contains(uses))
        return;
    m_chosen = uses;
    emit chosenChanged();
}

QVariantList InviteUsesRequest::choices()
{
    QVariantList list;
    for (int uses : admin::offeredUses())
        list.append(QVariantMap{{u"uses"_s, uses}, {u"label"_s, admin::usesLabel(uses)}});
    return list;
}

void InviteUsesRequest::finish(bool create)
{
    // finished is emitted at most once, so the destroyed hook in askUsesInDialog cannot add a
    // second answer after the user's.
    if (m_answered)
        return;
    m_answered = true;
    emit finished(create);
}

// Member rows are keyed by userId and invite rows by invite id. Each named role maps a row to the
// value QML reads.
AdminPanelState::AdminPanelState(QObject *parent)
    : ScreenState(parent),
      m_members(
          [](const AdminMemberRow &r) { return r.userId; },
          {{"userId", [](const AdminMemberRow &r) { return QVariant(r.userId); }},
           {"displayName", [](const AdminMemberRow &r) { return QVariant(r.displayName); }},
           {"handle", [](const AdminMemberRow &r) { return QVariant(u"@"_s + r.username); }},
           {"isOwner", [](const AdminMemberRow &r) { return QVariant(r.owner); }},
           {"roleIndex",
            [](const AdminMemberRow &r) { return QVariant(int(admin::offeredRoles().indexOf(r.role))); }},
           {"changing", [](const AdminMemberRow &r) { return QVariant(r.changing); }}},
          this),
      m_invites([](const InviteRow &r) { return r.id; },
                {{"inviteId", [](const InviteRow &r) { return QVariant(r.id); }},
                 {"code", [](const InviteRow &r) { return QVariant(r.code); }},
                 {"hasCode", [](const InviteRow &r) { return QVariant(!r.code.isEmpty()); }},
                 {"title", [](const InviteRow &r) { return QVariant(r.title); }},
                 {"subtitle", [](const InviteRow &r) { return QVariant(r.subtitle); }},
                 {"revocable", [](const InviteRow &r) { return QVariant(r.revocable); }},
                 {"usable", [](const InviteRow &r) { return QVariant(r.usable); }}},
                this)
{
    // One shot: showInvites stops and restarts it on every rebuild.
    m_expiry.setSingleShot(true);
    connect(&m_expiry, &QTimer::timeout, this, &AdminPanelState::showInvites);
    // Defaults for the hooks: the real QML dialogs, confirmation and clipboard.
    askUses = [this] { return askUsesInDialog(); };
    showCode = [this](const QString &inviteId, const QString &code) {
        QPointer<QObject> dialog = openPopup(
            this, u"qrc:/qt/qml/Velmora/Admin/InviteCodeDialog.qml"_s,
            {{u"panel"_s, QVariant::fromValue(this)}, {u"inviteId"_s, inviteId}, {u"code"_s, code}});
        // When the popup cannot be opened, no code is shown.
        if (!dialog)
            return;
        // Made for one showing: it goes when it closes.
        QObject::connect(dialog, SIGNAL(closed()), dialog, SLOT(deleteLater()));
        QMetaObject::invokeMethod(dialog, "open");
    };
    confirmRemoval = [this](const Member &member) {
        // Marked destructive; the result is awaited in removeAsync.
        return confirm(this, u"Remove %1?"_s.arg(member.displayName()),
                       u"They lose access to this community immediately. They can be invited back."_s,
                       u"Remove"_s, ConfirmOptions{.destructive = true});
    };
    putOnClipboard = [](const QString &text) {
        // Does nothing when no clipboard is available.
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    };
}

// The number of uses from the dialog, or none when it is cancelled or goes
// with its window.
QCoro::Task<std::optional<int>> AdminPanelState::askUsesInDialog()
{
    // Lives in the coroutine frame; the dialog holds its address, so it must outlive every answer
    // the dialog can give.
    InviteUsesRequest request;
    QPointer<QObject> dialog = openPopup(this, u"qrc:/qt/qml/Velmora/Admin/InviteUsesDialog.qml"_s,
                                         {{u"request"_s, QVariant::fromValue(&request)}});
    // A dialog that could not open counts as cancelled.
    if (!dialog)
        co_return std::nullopt;
    // A dialog that goes with its window answers nothing.
    QObject::connect(dialog, &QObject::destroyed, &request, [&request] { request.finish(false); });
    QMetaObject::invokeMethod(dialog, "open");
    // Suspends until finished, which comes from the dialog or from the destroyed hook.
    const bool create = co_await qCoro(&request, &InviteUsesRequest::finished);
    // Null when the dialog was destroyed with its window.
    if (dialog)
        dialog->deleteLater();
    if (!create)
        co_return std::nullopt;
    co_return request.chosen();
}

AdminPanelState::~AdminPanelState() = default;

QStringList AdminPanelState::roleLabels()
{
    // Same order as offeredRoles, so a label's index is a roleIndex.
    QStringList labels;
    for (Role role : admin::offeredRoles())
        labels.append(roles::label(role));
    return labels;
}

QString AdminPanelState::monospaceFamily()
{
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

void AdminPanelState::setCommunityId(const QString &id)
{
    // An unchanged id is ignored, so nothing is reloaded or cleared.
    if (id == m_communityId)
        return;
    m_communityId = id;
    // Clearing m_memberIdsSeen means the new community's first list only sets the baseline and is
    // not read as joins.
    m_pending.clear();
    m_knownCodes.clear();
    m_memberIdsSeen.reset();
    emit communityChanged();
    // Before attachment there is no container; onAttached does the same work later.
    if (container()) {
        follow();
        spawn(loadInvites());
    }
}

void AdminPanelState::onAttached()
{
    follow();
    if (!m_communityId.isEmpty())
        spawn(loadInvites());
}

void AdminPanelState::follow()
{
    // The old subscription is cancelled first, so only one community is followed. With no
    // community, updateMembers empties the rows.
    m_memberSubscription.cancel();
    if (!m_communityId.isEmpty())
        m_memberSubscription =
            container()->listen(membersProvider(m_communityId), [this](const auto &) { updateMembers(); });
    updateMembers();
}

void AdminPanelState::updateMembers()
{
    QList<AdminMemberRow> rows;
    bool loading = false;
    bool failed = false;
    if (!m_communityId.isEmpty()) {
        const AsyncValue<QList<Member>> &list = read(membersProvider(m_communityId));
        loading = list.isLoadingWithoutValue();
        failed = list.hasErrorWithoutValue();
        // A change the server accepted shows until the list that has it arrives.
        if (!list.isLoading())
            for (auto it = m_pending.begin(); it != m_pending.end();)
                it = it->sent ? m_pending.erase(it) : std::next(it);
        // Without a value (loading or failed) the rows stay empty.
        if (const QList<Member> *members = list.valueOrNull()) {
            // Somebody joined (the shell refreshes the list on the live event):
            // they may have used one of the codes listed, so the counts are read again.
            if (!list.isLoading()) {
                QSet<QString> ids;
                ids.reserve(members->size());
                for (const Member &m : *members)
                    ids.insert(m.userId());
                // True only when a baseline exists and the new list has an id not in it: seen
                // {a,b}, new {a,b,c} leaves {c}, so joined. Departures alone leave it empty.
                // subtract changes ids, so the baseline is rebuilt from members.
                const bool joined = m_memberIdsSeen && !ids.subtract(*m_memberIdsSeen).isEmpty();
                m_memberIdsSeen = QSet<QString>();
                for (const Member &m : *members)
                    m_memberIdsSeen->insert(m.userId());
                // Reloaded only while the panel is open.
                if (joined && m_open)
                    spawn(loadInvites());
            }
            rows.reserve(members->size());
            for (const Member &m : *members) {
                AdminMemberRow row{m.userId(), m.displayName(), m.username(), m.role(),
                                   m.role() == Role::owner};
                // A pending change shows the requested role with changing set, so the drop-down
                // does not jump back during the request.
                if (const auto pending = m_pending.constFind(m.userId()); pending != m_pending.cend()) {
                    row.role = pending->role;
                    row.changing = true;
                }
                rows.append(std::move(row));
            }
        }
    }
    m_members.setItems(std::move(rows));
    // The status signal fires only when loading or failure actually changes.
    if (loading != m_membersLoading || failed != m_membersFailed) {
        m_membersLoading = loading;
        m_membersFailed = failed;
        emit membersStatusChanged();
    }
}

// Reads the provider's current value. Nullopt without a container, a community, a loaded list or a
// matching member.
std::optional<Member> AdminPanelState::memberWithId(const QString &userId) const
{
    if (!container() || m_communityId.isEmpty())
        return std::nullopt;
    if (const QList<Member> *members = read(membersProvider(m_communityId)).valueOrNull())
        for (const Member &m : *members)
            if (m.userId() == userId)
                return m;
    return std::nullopt;
}

void AdminPanelState::changeRole(const QString &userId, int roleIndex)
{
    const QList<Role> offered = admin::offeredRoles();
    // Out-of-range indexes from QML are ignored.
    if (roleIndex < 0 || roleIndex >= offered.size())
        return;
    startAction(changeRoleAsync(userId, offered.at(roleIndex)));
}

QCoro::Task<> AdminPanelState::changeRoleAsync(QString userId, Role role)
{
    const std::optional<Member> member = memberWithId(userId);
    // The owner's role is not changed here; the current role is no change; one change at a time.
    if (!member || member->role() == Role::owner || member->role() == role || m_pending.contains(userId))
        co_return;
    // Checked after every suspension, before any member is touched.
    const auto guard = guardOf(this);
    // Taken before the request, since the invalidation at the end needs it.
    Container *c = container();
    // Captured so a switch of community during the request can be detected.
    const QString communityId = m_communityId;
    // Optimistic: the requested role shows at once, marked changing.
    m_pending.insert(userId, PendingRole{role});
    updateMembers();
    try {
        co_await read(apiClientProvider)->setMemberRole(communityId, userId, role);
    } catch (const ApiException &e) {
        if (!guard || communityId != m_communityId)
            co_return;
        // Refused: the drop-down goes back to the role the server has.
        m_pending.remove(userId);
        updateMembers();
        // Shown only while open. A 400 on a move to moderator gets its own message; otherwise the
        // server's message is shown.
        if (m_open)
            show(role == Role::moderator && e.statusCode() == 400 ? admin::moderatorUnsupportedMessage
                                                                  : e.message());
        co_return;
    } catch (...) {
        // Anything other than an ApiException also drops the pending change.
        if (guard && communityId == m_communityId) {
            m_pending.remove(userId);
            updateMembers();
        }
        // The screen's usual sentence for a server it could not reach.
        if (guard && m_open)
            throw;
        co_return;
    }
    if (!guard)
        co_return;
    // Marked sent rather than removed, so the new role stays shown until updateMembers sees a
    // finished list, which the invalidation below fetches.
    if (communityId == m_communityId && m_pending.contains(userId))
        m_pending[userId].sent = true;
    c->invalidate(membersProvider(communityId));
}

void AdminPanelState::remove(const QString &userId)
{
    startAction(removeAsync(userId));
}

QCoro::Task<> AdminPanelState::removeAsync(QString userId)
{
    const std::optional<Member> member = memberWithId(userId);
    // Unknown members and the owner cannot be removed here.
    if (!member || member->role() == Role::owner)
        co_return;
    const auto guard = guardOf(this);
    const QString communityId = m_communityId;
    const std::optional<bool> sure = co_await confirmRemoval(*member);
    // A cancelled or refused confirmation, or a panel closed meanwhile, sends nothing.
    if (!sure.value_or(false) || !guard || !m_open)
        co_return;
    Container *c = container();
    try {
        // Only ApiException is caught; anything else propagates to startAction.
        co_await read(apiClientProvider)->removeMember(communityId, userId);
    } catch (const ApiException &e) {
        if (guard && m_open)
            show(e.message());
        co_return;
    }
    if (guard)
        c->invalidate(membersProvider(communityId));
}

void AdminPanelState::setInvitesStatus(bool loading, bool creating)
{
    // invitesStatusChanged fires only when either flag changes.
    if (loading == m_invitesLoading && creating == m_creating)
        return;
    m_invitesLoading = loading;
    m_creating = creating;
    emit invitesStatusChanged();
}

void AdminPanelState::showInvites()
{
    // One instant for both the rows and the timer, so they agree on what has expired.
    const QDateTime now = QDateTime::currentDateTime();
    QList<InviteRow> rows;
    rows.reserve(m_loadedInvites.size());
    for (const Invite &invite : m_loadedInvites) {
        std::optional<QString> code;
        if (const auto known = m_knownCodes.constFind(invite.id()); known != m_knownCodes.cend())
            code = *known;
        rows.append(admin::inviteRow(invite, code, now));
    }
    m_invites.setItems(std::move(rows));

    std::optional<qint64> untilNextExpiry;
    // Invalid and past expiries are skipped. For expiries 10 s and 2 h away, left is 10000 and the
    // timer starts at 10050 ms.
    for (const Invite &invite : std::as_const(m_loadedInvites))
        if (const qint64 left = now.msecsTo(invite.expiresAt()); invite.expiresAt().isValid() && left >= 0)
            untilNextExpiry = std::min(left, untilNextExpiry.value_or(left));
    m_expiry.stop();
    // A moment after the instant, so that it reads as expired; at most a day
    // ahead (a panel left open that long looks again then).
    constexpr qint64 dayMs = 24LL * 3'600'000;
    // Capped at dayMs (86,400,000), which also keeps the value within int.
    if (untilNextExpiry)
        m_expiry.start(int(std::min(*untilNextExpiry + 50, dayMs)));
}

QCoro::Task<> AdminPanelState::loadInvites()
{
    if (!container() || m_communityId.isEmpty())
        co_return;
    // Only the newest load is shown: a slow earlier answer does not undo a revocation.
    m_inviteLoads.bump();
    const auto guard = guardOf(this, m_inviteLoads);
    const QString communityId = m_communityId;
    // Marks loading while keeping the creating flag.
    setInvitesStatus(true, m_creating);
    QList<Invite> invites;
    try {
        invites = co_await read(apiClientProvider)->listInvites(communityId);
    } catch (...) {
        // The list is for administrators; anything else shows none.
        invites.clear();
    }
    // Dropped when a newer load started, the panel closed, or the community changed meanwhile.
    if (!guard || !m_open || communityId != m_communityId)
        co_return;
    m_loadedInvites = std::move(invites);
    showInvites();
    setInvitesStatus(false, m_creating);
}

void AdminPanelState::newInvite()
{
    // Only checked before the dialog; newInviteAsync checks again after it, since a second dialog
    // may have been answered first.
    if (m_creating)
        return;
    spawn(newInviteAsync());
}

QCoro::Task<> AdminPanelState::newInviteAsync()
{
    const auto guard = guardOf(this);
    const std::optional<int> uses = co_await askUses();
    if (!uses || !guard || !m_open || m_creating)
        co_return;
    m_chosenUses = *uses;
    setInvitesStatus(m_invitesLoading, true);
    // Failures reach runAction, which falls back to createFailedMessage. The creating flag is
    // cleared afterwards, but only while the panel is open.
    co_await runAction(createInvite(*uses), ActionOptions{.fallbackMessage = admin::createFailedMessage});
    if (guard && m_open)
        setInvitesStatus(m_invitesLoading, false);
}

QCoro::Task<> AdminPanelState::createInvite(int uses)
{
    const auto guard = guardOf(this);
    const QString communityId = m_communityId;
    // Errors here propagate to runAction.
    const Invite invite = co_await read(apiClientProvider)->createInvite(communityId, uses);
    if (!guard || !m_open || communityId != m_communityId)
        co_return;
    const std::optional<QString> &code = invite.code();
    // Recorded before the reload, so the new row shows its code.
    if (code)
        m_knownCodes.insert(invite.id(), *code);
    // The list is reloaded before the code dialog opens, so the row already exists behind it.
    co_await loadInvites();
    if (!guard || !m_open)
        co_return;
    // Warns when more than one use was asked and the server granted fewer.
    if (admin::admitsFewer(invite, uses))
        show(admin::multiUseFallbackMessage);
    if (code && showCode)
        showCode(invite.id(), *code);
}

void AdminPanelState::revoke(const QString &inviteId)
{
    startAction(revokeAsync(inviteId));
}

QCoro::Task<> AdminPanelState::revokeAsync(QString inviteId)
{
    const auto guard = guardOf(this);
    const QString communityId = m_communityId;
    try {
        // Only ApiException is caught; anything else propagates to startAction.
        co_await read(apiClientProvider)->deleteInvite(communityId, inviteId);
    } catch (const ApiException &e) {
        if (guard && m_open)
            show(e.message());
        co_return;
    }
    if (!guard || !m_open)
        co_return;
    // The code is forgotten only after a successful deletion.
    m_knownCodes.remove(inviteId);
    co_await loadInvites();
}

void AdminPanelState::copyCode(const QString &inviteId)
{
    const auto code = m_knownCodes.constFind(inviteId);
    // Only codes this panel learned can be copied; any other id does nothing.
    if (code != m_knownCodes.cend() && putOnClipboard)
        putOnClipboard(*code);
}

void AdminPanelState::close()
{
    if (!m_open)
        return;
    // Running coroutines test m_open after each suspension and drop their results once it is
    // false.
    m_open = false;
    // Codes do not outlive the panel being open.
    m_knownCodes.clear();
    // Invalidates any load in flight, so its answer is not shown.
    m_inviteLoads.bump();
    // The kept invites are shown again without codes, and the expiry timer is rearmed.
    showInvites();
}

} // namespace velmora

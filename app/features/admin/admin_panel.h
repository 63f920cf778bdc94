#pragma once

// "Manage community": the members of one community with their roles, and its
// invite codes. The server decides who may do what; the panel shows its
// refusals and always shows a member's role as the server has it.
//
// An invite code is a secret. The server returns it once, when the invite is
// made; the panel keeps it (by invite id) only while it is open, shows it in
// the "Invite created" dialog and in its row, and lets it out only through the
// clipboard. It never reaches a log.

#include "core/async/guard.h"
#include "core/screen/list_model.h"
#include "core/screen/screen_state.h"
#include "domain/community.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace velmora {

// A member as the panel lists them.
struct AdminMemberRow {
    QString userId;
    QString displayName;
    QString username;
    Role role = Role::member; // as the server has it, or a change on its way
    bool owner = false;
    bool changing = false; // a role change is on its way
};

// An invite as its row shows it.
struct InviteRow {
    QString id;
    QString code;  // the code made while the panel is open; empty otherwise
    QString title; // the code, or "Created {date}"
    QString subtitle;
    bool revocable = false;
    bool usable = false;
};

namespace admin {

// The roles a drop-down offers, in order ("Member", "Moderator", "Admin").
QList<Role> offeredRoles();
// A date and time as invites show them: the locale's abbreviated
// month-day-year and the 24-hour hour and minute, in local time.
QString formatInviteDate(const QDateTime &at, const QLocale &locale = QLocale());
// The row of `invite` at `now`, with the code when it is known.
InviteRow inviteRow(const Invite &invite, const std::optional<QString> &knownCode, const QDateTime &now,
                    const QLocale &locale = QLocale());
// "1 person", "3 people".
QString usesLabel(int uses);
// What a code for `uses` people is worth.
QString usesExplanation(int uses);
// The numbers of uses offered for a new invite.
QList<int> offeredUses();
// Whether a new invite admits fewer people than were asked for.
bool admitsFewer(const Invite &invite, int asked);

inline const QString multiUseFallbackMessage =
    QStringLiteral("This server does not support multi-use invites yet, so this one admits a single person.");
inline const QString moderatorUnsupportedMessage =
    QStringLiteral("This server does not support the moderator role yet.");
inline const QString createFailedMessage = QStringLiteral("Could not create an invite.");

} // namespace admin

// The question of the "New invitation" dialog: how many people the code lets in.
class InviteUsesRequest : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the administration panel")
    Q_PROPERTY(int chosen READ chosen WRITE choose NOTIFY chosenChanged)
    Q_PROPERTY(QString explanation READ explanation NOTIFY chosenChanged)
    Q_PROPERTY(QVariantList choices READ choices CONSTANT)

public:
    using QObject::QObject;
    [[nodiscard]] int chosen() const { return m_chosen; }
    void choose(int uses);
    [[nodiscard]] QString explanation() const { return admin::usesExplanation(m_chosen); }
    // [{uses, label}] in the order offered.
    [[nodiscard]] static QVariantList choices();
    // "Create" (true) or "Cancel" and every other way out (false). The first answer counts.
    Q_INVOKABLE void finish(bool create);
    [[nodiscard]] bool answered() const { return m_answered; }

signals:
    void chosenChanged();
    void finished(bool create);

private:
    int m_chosen = 1;
    bool m_answered = false;
};

class AdminPanelState : public velmora::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString communityId READ communityId WRITE setCommunityId NOTIFY communityChanged)
    Q_PROPERTY(velmora::ListModelBase *members READ members CONSTANT)
    Q_PROPERTY(bool membersLoading READ membersLoading NOTIFY membersStatusChanged)
    Q_PROPERTY(bool membersFailed READ membersFailed NOTIFY membersStatusChanged)
    Q_PROPERTY(velmora::ListModelBase *invites READ invites CONSTANT)
    Q_PROPERTY(bool invitesLoading READ invitesLoading NOTIFY invitesStatusChanged)
    Q_PROPERTY(bool creating READ creating NOTIFY invitesStatusChanged)
    Q_PROPERTY(int chosenUses READ chosenUses NOTIFY invitesStatusChanged)
    Q_PROPERTY(QStringList roleLabels READ roleLabels CONSTANT)
    Q_PROPERTY(QString monospaceFamily READ monospaceFamily CONSTANT)

public:
    explicit AdminPanelState(QObject *parent = nullptr);
    ~AdminPanelState() override;

    [[nodiscard]] const QString &communityId() const { return m_communityId; }
    void setCommunityId(const QString &id);

    [[nodiscard]] ListModelBase *members() { return &m_members; }
    [[nodiscard]] const ListModel<AdminMemberRow> &memberModel() const { return m_members; }
    [[nodiscard]] bool membersLoading() const { return m_membersLoading; }
    [[nodiscard]] bool membersFailed() const { return m_membersFailed; }
    [[nodiscard]] ListModelBase *invites() { return &m_invites; }
    [[nodiscard]] const ListModel<InviteRow> &inviteModel() const { return m_invites; }
    [[nodiscard]] bool invitesLoading() const { return m_invitesLoading; }
    [[nodiscard]] bool creating() const { return m_creating; }
    [[nodiscard]] int chosenUses() const { return m_chosenUses; }
    [[nodiscard]] static QStringList roleLabels();
    [[nodiscard]] static QString monospaceFamily();

    // The drop-down's choice for a member (an index into roleLabels).
    Q_INVOKABLE void changeRole(const QString &userId, int roleIndex);
    Q_INVOKABLE void remove(const QString &userId);
    Q_INVOKABLE void newInvite();
    Q_INVOKABLE void revoke(const QString &inviteId);
    // Puts the code of an invite made while the panel is open on the clipboard.
    Q_INVOKABLE void copyCode(const QString &inviteId);
    // The panel closed: nothing more is shown, and the codes are forgotten.
    Q_INVOKABLE void close();
    [[nodiscard]] bool isOpen() const { return m_open; }

    QCoro::Task<> changeRoleAsync(QString userId, Role role);
    QCoro::Task<> removeAsync(QString userId);
    QCoro::Task<> newInviteAsync();
    QCoro::Task<> revokeAsync(QString inviteId);
    QCoro::Task<> loadInvites();
    QCoro::Task<std::optional<int>> askUsesInDialog();

    // What the panel asks and shows through dialogs; tests put their own.
    // The number of uses chosen, or none when cancelled.
    std::function<QCoro::Task<std::optional<int>>()> askUses;
    // Shows a new code once ("Invite created").
    std::function<void(const QString &inviteId, const QString &code)> showCode;
    std::function<QCoro::Task<std::optional<bool>>(const Member &)> confirmRemoval;
    std::function<void(const QString &text)> putOnClipboard;

signals:
    void communityChanged();
    void membersStatusChanged();
    void invitesStatusChanged();

protected:
    void onAttached() override;

private:
    struct PendingRole {
        Role role = Role::member;
        bool sent = false; // accepted; waiting for the refreshed list
    };

    void follow();
    void updateMembers();
    void showInvites();
    void setInvitesStatus(bool loading, bool creating);
    [[nodiscard]] std::optional<Member> memberWithId(const QString &userId) const;
    QCoro::Task<> createInvite(int uses);

    QString m_communityId;
    ListModel<AdminMemberRow> m_members;
    ListModel<InviteRow> m_invites;
    bool m_membersLoading = false;
    bool m_membersFailed = false;
    bool m_invitesLoading = true;
    bool m_creating = false;
    bool m_open = true;
    int m_chosenUses = 1;
    QList<Invite> m_loadedInvites;
    QHash<QString, QString> m_knownCodes;         // invite id -> code
    QHash<QString, PendingRole> m_pending;        // user id -> role on its way
    std::optional<QSet<QString>> m_memberIdsSeen; // in the last member list loaded
    Subscription m_memberSubscription;
    Generation m_inviteLoads;
    // Shows the rows again when the next listed invite expires, so that it
    // turns unusable on screen without a reload.
    QTimer m_expiry;
};

} // namespace velmora

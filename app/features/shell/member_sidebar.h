#pragma once

// The members of the selected community, online first, by role then name,
// with the menu that messages, rings, invites elsewhere or removes them.

#include "core/screen/list_model.h"
#include "core/screen/screen_state.h"
#include "data/realtime/voice_roster.h"
#include "domain/community.h"

#include <QColor>
#include <QHash>
#include <QSet>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// Who counts as online: in a voice channel; else what live presence says;
// else the member list's own flag.
bool memberOnline(const Member &member, const QSet<QString> &inVoice, const QHash<QString, bool> &presence);
// Higher role first; equal roles by display name, ignoring case.
bool byRoleThenName(const Member &a, const Member &b);
// Every user id in any voice channel of the roster.
QSet<QString> voiceSet(const VoiceRosterState &roster);

// One row of the list: a heading, the "nobody" line, or a member.
struct MemberRow {
    enum class Kind { heading, nobody, member };
    Kind kind = Kind::member;
    QString key;
    QString text; // heading text, or the member's display name
    QString userId;
    QString initials;
    QString roleLabel; // empty for plain members
    Role role = Role::member;
    bool online = false;
    bool gapBefore = false;
};

// The rows of the panel for a loaded member list.
QList<MemberRow> memberRows(const QList<Member> &members, const QSet<QString> &inVoice,
                            const QHash<QString, bool> &presence);

// The menu's entries for one member (what is enabled and why not).
struct MemberMenuEntry {
    QString value; // "message", "ring", "add", "remove"; empty for "This is you"
    QString title;
    QString subtitle;
    bool enabled = true;
    bool destructive = false;
    bool operator==(const MemberMenuEntry &) const = default;
};
QList<MemberMenuEntry> memberMenuEntries(bool self, Role role, bool hasVoiceChannel, bool hasOtherCommunity);

// Where "Ask to join voice" rings: the current call's channel (whatever its
// community); else the community's only voice channel; else ask (none here).
std::optional<QString> ringTarget(const std::optional<QString> &currentCallChannel,
                                  const QList<Channel> &communityChannels, bool &needsChoice);

class MemberSidebarState : public velmora::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString communityId READ communityId WRITE setCommunityId NOTIFY communityChanged)
    Q_PROPERTY(velmora::ListModelBase *members READ members CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)

public:
    explicit MemberSidebarState(QObject *parent = nullptr);

    [[nodiscard]] const QString &communityId() const { return m_communityId; }
    void setCommunityId(const QString &id);
    [[nodiscard]] ListModelBase *members() { return &m_model; }
    [[nodiscard]] const ListModel<MemberRow> &model() const { return m_model; }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool failed() const { return m_failed; }
    // How many times the list was grouped and sorted (what a burst of presence costs).
    [[nodiscard]] int rebuilds() const { return m_rebuilds; }
    // The colour of a role's label.
    Q_INVOKABLE static QColor roleColor(int role, const QColor &muted);

    Q_INVOKABLE void retry();
    // Opens the member menu at `x`, `y` (window coordinates) and carries out the choice.
    Q_INVOKABLE void openMenu(const QString &userId, qreal x, qreal y);
    QCoro::Task<> openMenuAsync(QString userId, QPointF at);
    QCoro::Task<> message(Member member);
    QCoro::Task<> ring(Member member);
    QCoro::Task<> addToCommunity(Member member, QList<Community> communities);
    QCoro::Task<> remove(Member member);

    // Where the current call is (the voice service answers it); none outside a call.
    std::function<std::optional<QString>()> currentCallChannel;

signals:
    void communityChanged();
    void changed();

protected:
    void onAttached() override;

private:
    void follow();
    // Presence comes in bursts: the list is rebuilt once per turn of the event loop.
    void scheduleUpdate();
    void update();
    [[nodiscard]] std::optional<Member> memberWithId(const QString &userId) const;

    QString m_communityId;
    ListModel<MemberRow> m_model;
    bool m_loading = false;
    bool m_failed = false;
    Subscription m_members;
    QTimer m_coalesce;
    int m_rebuilds = 0;
};

} // namespace velmora

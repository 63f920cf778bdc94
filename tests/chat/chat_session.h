#pragma once

// One signed-in application state with the chat panel open on a channel,
// against the dev server: the panel's tests and the reconnect soak share it.

#include "await_task.h"
#include "fake_credential_store.h"
#include "signed_in.h"

#include "features/chat/chat_panel.h"
#include "providers/config_providers.h"
#include "providers/list_providers.h"
#include "providers/realtime_providers.h"
#include "providers/session_providers.h"

#include <QSet>
#include <QTest>
#include <QUrl>

namespace velmora::test {

inline constexpr int kChatWaitMs = 20000;

// One signed-in application state with a chat panel on a channel.
struct ChatSession {
    Container container;
    std::unique_ptr<ChatPanelState> panel;
    QStringList shown;

    explicit ChatSession(const QUrl &origin, RealtimeTimings realtime = {})
        : container({configProvider.overrideWithValue(AppConfig(origin.toString(), true)),
                     credentialStoreProvider.overrideWithValue(
                         std::shared_ptr<CredentialStore>(std::make_shared<FakeCredentialStore>())),
                     realtimeTimingsProvider.overrideWithValue(realtime)})
    {
    }
    ~ChatSession()
    {
        panel.reset();
        container.dispose();
    }

    bool signIn(const QString &username, const QString &password)
    {
        return signInAndConnect(container, username, password, kChatWaitMs);
    }

    // Selects the channel as the shell does, and opens the panel on it.
    bool open(const QString &communityId, const QString &channelId)
    {
        container.read(realtimeClientProvider)->subscribe(communityId);
        select(communityId, channelId);
        if (!QTest::qWaitFor([&] { return container.read(selectedChannelObjectProvider).has_value(); },
                             kChatWaitMs))
            return false;
        panel = std::make_unique<ChatPanelState>();
        QObject::connect(panel.get(), &ScreenState::messageShown,
                         [this](const QString &t) { shown.append(t); });
        panel->attach(container);
        return loaded();
    }
    void select(const QString &communityId, const QString &channelId)
    {
        container.set(selectedCommunityProvider, std::optional<QString>(communityId));
        container.set(selectedChannelProvider, std::optional<QString>(channelId));
    }
    bool loaded()
    {
        return QTest::qWaitFor([this] { return !panel->loading(); }, kChatWaitMs)
               && panel->loadError().isEmpty();
    }

    [[nodiscard]] QStringList bodies() const
    {
        QStringList list;
        for (const Message &m : panel->messages().messages())
            list.append(m.body());
        return list;
    }
    [[nodiscard]] int countOf(const QString &body) const { return int(bodies().count(body)); }
    // Rows of the model that show messages, by id; each must be there once.
    [[nodiscard]] bool modelMatches() const
    {
        const auto &rows = static_cast<ListModel<TimelineRow> *>(panel->timeline())->items();
        QList<QString> ids;
        for (const TimelineRow &r : rows)
            if (r.kind == TimelineRow::Kind::message)
                ids.append(r.message.id());
        QList<QString> expected;
        for (const Message &m : panel->messages().messages())
            expected.append(m.id());
        return ids == expected;
    }
    // Newest first, strictly: by time, and no id twice.
    [[nodiscard]] bool inOrderAndUnique() const
    {
        const QList<Message> &all = panel->messages().messages();
        QSet<QString> ids;
        for (qsizetype i = 0; i < all.size(); ++i) {
            if (ids.contains(all[i].id()))
                return false;
            ids.insert(all[i].id());
            if (i > 0 && all[i - 1].createdAtUtc() < all[i].createdAtUtc())
                return false;
        }
        return true;
    }
};

} // namespace velmora::test

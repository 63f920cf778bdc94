// The voice panel's people and sounds: the participant list against the live
// presence and voice-state events (also when they race a load), the arrival
// and departure sounds heard through a recording player, the texts of the
// server's refusals, and the verdict after a call.

#include "features/voice/participant_menu.h"
#include "features/voice/voice_panel.h"
#include "features/voice/voice_participants.h"
#include "fake_credential_store.h"
#include "providers/config_providers.h"
#include "providers/list_providers.h"
#include "providers/realtime_providers.h"
#include "providers/session_providers.h"
#include "providers/voice_providers.h"
#include "test_registry.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QtTest>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

const QString lounge = u"lounge"_s;

QJsonObject person(const QString &id, bool muted = false, bool deafened = false, const QString &channel = lounge)
{
    return QJsonObject{{"user_id", id},   {"channel_id", channel}, {"username", id},
                       {"display_name", id.toUpper()}, {"muted", muted}, {"deafened", deafened}};
}

QList<VoiceParticipant> people(const QStringList &ids)
{
    QList<VoiceParticipant> list;
    for (const QString &id : ids)
        list.append(VoiceParticipant::fromJson(person(id)));
    return list;
}

RealtimeEvent presence(const QStringList &ids, const QString &channel = lounge)
{
    QJsonArray list;
    for (const QString &id : ids)
        list.append(person(id, false, false, channel));
    return RealtimeEvent(RealtimeEventType::voicePresence, 1, u"c"_s,
                         QJsonObject{{"channel_id", channel}, {"user_id", ids.value(0)}, {"action", "join"},
                                     {"participants", list}});
}

RealtimeEvent voiceState(const QString &id, bool muted, bool deafened, const QString &channel = lounge)
{
    return RealtimeEvent(RealtimeEventType::voiceState, 1, u"c"_s,
                         QJsonObject{{"channel_id", channel}, {"user_id", id}, {"muted", muted}, {"deafened", deafened}});
}

QStringList idsOf(const QList<VoiceParticipant> &list)
{
    QStringList ids;
    for (const VoiceParticipant &p : list)
        ids.append(p.userId());
    return ids;
}

const VoiceParticipant *find(const QList<VoiceParticipant> &list, const QString &id)
{
    for (const VoiceParticipant &p : list)
        if (p.userId() == id)
            return &p;
    return nullptr;
}

// Hears nothing; remembers what the panel asked to play.
class RecordingSounds : public CallSounds {
public:
    RecordingSounds() : CallSounds(Logger()) {}
    void play(CallSound sound) override { requested.append(sound); }
    void suppressPeerSoundsBriefly() override { ++suppressions; }
    QList<CallSound> requested;
    int suppressions = 0;
};

// Lists what the test says, or fails as told.
class FakeSources : public platform::CaptureSourceEnumerator {
public:
    QCoro::Task<QList<platform::CaptureSource>> listSources(QList<platform::CaptureSourceType> types,
                                                            QSize thumbnailSize) override
    {
        asked = types;
        size = thumbnailSize;
        if (!failure.isEmpty())
            throw std::runtime_error(failure.toStdString());
        co_return sources;
    }
    QList<platform::CaptureSource> sources;
    QString failure;
    QList<platform::CaptureSourceType> asked;
    QSize size;
};

// A video track with nothing to show: what a share holds.
class SilentVideo : public media::MediaTrack {
public:
    SilentVideo() : MediaTrack(u"v"_s, media::TrackKind::video, media::TrackSource::screenShare, nullptr) {}
    QCoro::Task<QList<media::StatsReport>> statistics() override { co_return {}; }
    void setVolume(double) override {}
    [[nodiscard]] double volume() const override { return 1.0; }
};

// A panel attached to a container with a recording player; the test plays
// the voice service's state changes and the realtime events.
struct Panel {
    std::shared_ptr<RecordingSounds> sounds = std::make_shared<RecordingSounds>();
    std::shared_ptr<FakeSources> sources = std::make_shared<FakeSources>();
    std::unique_ptr<Container> container;
    std::unique_ptr<VoicePanelState> panel;

    Panel()
    {
        container = std::make_unique<Container>(std::vector<Override>{
            // Nothing answers there: the panel's own list load fails quietly.
            configProvider.overrideWithValue(AppConfig(u"http://127.0.0.1:9"_s, true)),
            currentUserIdProvider.overrideWithValue(std::optional<QString>(u"me"_s)),
            selectedChannelObjectProvider.overrideWithValue(std::optional<Channel>(Channel::fromJson(
                QJsonObject{{"id", lounge}, {"name", "Lounge"}, {"kind", "voice"}, {"community_id", "c"}}))),
            callSoundsProvider.overrideWithValue(std::shared_ptr<CallSounds>(sounds)),
            // The voice service is real but never in a call here.
            credentialStoreProvider.overrideWithValue(
                std::shared_ptr<CredentialStore>(std::make_shared<test::FakeCredentialStore>())),
            wakeLockProvider.overrideWithValue(
                std::shared_ptr<platform::WakeLock>(std::make_shared<platform::MemoryWakeLock>())),
            callDiagnosticsProvider.overrideWithValue(std::shared_ptr<CallDiagnostics>()),
            captureSourcesProvider.overrideWithValue(std::shared_ptr<platform::CaptureSourceEnumerator>(sources)),
        });
        panel = std::make_unique<VoicePanelState>();
        panel->attach(*container);
    }
    ~Panel()
    {
        panel.reset();
        container->dispose();
    }
    VoiceService &service() { return *container->read(voiceServiceProvider); }
    // What the service tells its observers when a call here is up, or over.
    void connect() { emit service().stateChanged(VoiceState::connected(lounge, true, MicFallbackOutcome::none)); }
    void disconnect() { emit service().stateChanged(VoiceState::disconnected()); }
    void send(const RealtimeEvent &event) { panel->handleEvent(event); }
    QList<CallSound> peerSounds() const
    {
        QList<CallSound> peer;
        for (CallSound s : sounds->requested)
            if (s == CallSound::peerJoin || s == CallSound::peerLeave)
                peer.append(s);
        return peer;
    }
    QVariant card(int row, const char *role) const { return panel->cards()->get(row).value(QString::fromLatin1(role)); }
};

} // namespace

class TestVoicePanel : public QObject {
    Q_OBJECT
private slots:
    // A presence list that arrives while the list is loading is newer than the answer.
    void presenceDuringALoadWins()
    {
        VoiceChannelPeople p;
        p.setChannel(lounge);
        const auto load = p.beginLoad();
        QVERIFY(p.handle(presence({u"a"_s, u"b"_s}), false, u"me"_s));
        QVERIFY(!p.finishLoad(load, people({u"a"_s})));
        QCOMPARE(idsOf(p.participants()), QStringList({u"a"_s, u"b"_s}));
        // Without a presence list in between, a load applies.
        const auto next = p.beginLoad();
        QVERIFY(p.finishLoad(next, people({u"b"_s, u"c"_s})));
        QCOMPARE(idsOf(p.participants()), QStringList({u"b"_s, u"c"_s}));
    }

    // Another channel, or a newer load, drops the answer of the earlier one.
    void supersededLoadsAreDropped()
    {
        VoiceChannelPeople p;
        p.setChannel(lounge);
        const auto forLounge = p.beginLoad();
        p.setChannel(u"studio"_s);
        QVERIFY(!p.finishLoad(forLounge, people({u"a"_s})));
        QVERIFY(p.participants().isEmpty());
        const auto first = p.beginLoad();
        const auto second = p.beginLoad();
        QVERIFY(!p.finishLoad(first, people({u"x"_s})));
        QVERIFY(p.finishLoad(second, people({u"y"_s})));
        QCOMPARE(idsOf(p.participants()), QStringList({u"y"_s}));
        // Events of other channels change nothing.
        QVERIFY(!p.handle(presence({u"z"_s}, lounge), false, u"me"_s));
        QVERIFY(!p.handle(voiceState(u"y"_s, true, false, lounge), false, u"me"_s));
        QVERIFY(!find(p.participants(), u"y"_s)->muted());
    }

    // A mute seen by event holds through a full list that does not know it yet,
    // until the next presence list.
    void voiceStateMarksSurviveAReload()
    {
        VoiceChannelPeople p;
        p.setChannel(lounge);
        p.handle(presence({u"a"_s, u"b"_s}), false, u"me"_s);
        QVERIFY(p.handle(voiceState(u"a"_s, true, false), false, u"me"_s));
        QVERIFY(p.handle(voiceState(u"b"_s, true, true), false, u"me"_s));
        QVERIFY(find(p.participants(), u"a"_s)->muted());
        QVERIFY(find(p.participants(), u"b"_s)->deafened());

        const auto load = p.beginLoad();
        QVERIFY(p.finishLoad(load, people({u"a"_s, u"b"_s, u"c"_s})));
        QVERIFY(find(p.participants(), u"a"_s)->muted());
        QVERIFY(!find(p.participants(), u"a"_s)->deafened());
        QVERIFY(find(p.participants(), u"b"_s)->muted());
        QVERIFY(find(p.participants(), u"b"_s)->deafened());
        QVERIFY(!find(p.participants(), u"c"_s)->muted());
        QCOMPARE(find(p.participants(), u"a"_s)->displayName(), u"A"_s);

        p.handle(presence({u"a"_s, u"b"_s}), false, u"me"_s);
        QVERIFY(!find(p.participants(), u"a"_s)->muted());
        QVERIFY(!find(p.participants(), u"b"_s)->deafened());
    }

    // The panel's cards follow the events: rows, marks, the head count and the
    // accessible description.
    void cardsFollowTheEvents()
    {
        Panel s;
        QCOMPARE(s.panel->headCount(), u"0 people"_s);
        QCOMPARE(s.panel->emptyText(), u"Nobody is here yet"_s);
        s.send(presence({u"a"_s}));
        QCOMPARE(s.panel->headCount(), u"1 person"_s);
        s.send(presence({u"a"_s, u"me"_s}));
        QCOMPARE(s.panel->headCount(), u"2 people"_s);
        QCOMPARE(s.panel->cards()->count(), 2);
        QCOMPARE(s.card(1, "self").toBool(), true);
        QCOMPARE(s.card(1, "tapUnmutes").toBool(), false);
        s.send(voiceState(u"a"_s, true, true));
        s.send(voiceState(u"me"_s, true, false));
        QCOMPARE(s.card(0, "description").toString(), u"Muted, Deafened"_s);
        QCOMPARE(s.card(0, "displayName").toString(), u"A"_s);
        QCOMPARE(s.card(0, "initials").toString(), u"A"_s);
        // Only the own muted card offers to unmute.
        QCOMPARE(s.card(0, "tapUnmutes").toBool(), false);
        QCOMPARE(s.card(1, "tapUnmutes").toBool(), true);
        s.send(presence({u"me"_s}));
        QCOMPARE(s.panel->cards()->count(), 1);
        QCOMPARE(s.card(0, "description").toString(), QString());
        QCOMPARE(s.panel->joinLabel(), u"Join voice"_s);
        s.connect();
        QVERIFY(s.panel->connectedHere());
        QCOMPARE(s.panel->emptyText(), u"Waiting for others to join"_s);
    }

    // Joining a room full of people is silent; later arrivals and departures
    // are heard once each; the user's own coming and going never is, and
    // nothing is heard outside the call.
    void arrivalAndDepartureSounds()
    {
        Panel s;
        s.send(presence({u"a"_s, u"b"_s})); // seen before joining
        s.send(presence({u"a"_s, u"b"_s, u"c"_s}));
        QCOMPARE(s.peerSounds(), QList<CallSound>());

        s.connect();
        s.send(presence({u"a"_s, u"b"_s, u"c"_s, u"me"_s})); // the user's own arrival
        QCOMPARE(s.peerSounds(), QList<CallSound>());
        s.send(presence({u"a"_s, u"b"_s, u"c"_s, u"me"_s, u"d"_s}));
        QCOMPARE(s.peerSounds(), QList<CallSound>({CallSound::peerJoin}));
        // Two leave and one arrives in one list: one sound of each.
        s.send(presence({u"c"_s, u"me"_s, u"d"_s, u"e"_s}));
        QCOMPARE(s.peerSounds(), QList<CallSound>({CallSound::peerJoin, CallSound::peerJoin, CallSound::peerLeave}));
        // A voice state is no arrival.
        s.send(voiceState(u"c"_s, true, false));
        QCOMPARE(s.peerSounds().size(), 3);
        // The user's own departure is silent.
        s.send(presence({u"c"_s, u"d"_s, u"e"_s}));
        QCOMPARE(s.peerSounds().size(), 3);
        s.disconnect();
        s.send(presence({u"c"_s, u"d"_s}));
        QCOMPARE(s.peerSounds().size(), 3);
    }

    // A call joined while nobody's list was known yet: the first list is silent.
    void firstListAfterJoiningIsSilent()
    {
        Panel s;
        s.connect();
        s.send(presence({u"a"_s, u"b"_s, u"me"_s}));
        QCOMPARE(s.peerSounds(), QList<CallSound>());
        s.send(presence({u"a"_s, u"me"_s}));
        QCOMPARE(s.peerSounds(), QList<CallSound>({CallSound::peerLeave}));
    }

    // The controls' own sounds, and deafening also shows the microphone muted.
    void muteAndDeafenSoundsAndStates()
    {
        Panel s;
        s.connect();
        QCOMPARE(s.panel->muteTooltip(), u"Mute"_s);
        QCOMPARE(s.panel->deafenTooltip(), u"Deafen"_s);
        s.panel->toggleDeafen();
        QVERIFY(s.panel->deafened());
        QVERIFY(s.panel->muted());
        QCOMPARE(s.panel->muteTooltip(), u"Unmute"_s);
        QCOMPARE(s.panel->deafenTooltip(), u"Undeafen"_s);
        s.panel->toggleDeafen();
        QVERIFY(!s.panel->deafened());
        QVERIFY(s.panel->muted()); // undeafening leaves the microphone off
        s.panel->toggleMute();
        QVERIFY(!s.panel->muted());
        s.panel->toggleMute();
        s.panel->unmuteSelf();
        QCOMPARE(s.sounds->requested,
                 QList<CallSound>({CallSound::deafen, CallSound::undeafen, CallSound::micUnmute, CallSound::micMute,
                                   CallSound::micUnmute}));
    }

    // Another person's share is announced once when it appears; the user's own is not.
    void shareSounds()
    {
        Panel s;
        s.connect();
        const auto share = [&](const QString &user, bool local) {
            emit s.service().screenShareChanged(ScreenShare{nullptr, user, local});
        };
        share(u"me"_s, true);
        share(u"a"_s, false);
        share(u"a"_s, false); // the same share again (its track arrived)
        share(u"b"_s, false);
        emit s.service().screenShareChanged(std::nullopt);
        share(u"b"_s, false);
        QCOMPARE(s.sounds->requested,
                 QList<CallSound>({CallSound::screenShare, CallSound::screenShare, CallSound::screenShare}));
    }

    // What the main area shows of a share, and its texts.
    void shareOnScreen()
    {
        Panel s;
        SilentVideo video;
        s.send(presence({u"me"_s, u"a"_s}));
        // Outside the call a share is not shown.
        emit s.service().screenShareChanged(ScreenShare{&video, u"a"_s, false});
        QVERIFY(!s.panel->shareShown());
        QVERIFY(!s.panel->shareConnecting());
        s.connect();
        QVERIFY(s.panel->shareShown());
        QCOMPARE(s.panel->shareTrack(), &video);
        QCOMPARE(s.panel->shareBadge(), u"A is sharing their screen"_s);
        // Published, not received yet.
        emit s.service().screenShareChanged(ScreenShare{nullptr, u"a"_s, false});
        QVERIFY(!s.panel->shareShown());
        QVERIFY(s.panel->shareConnecting());
        QCOMPARE(s.panel->shareTrack(), nullptr);
        QCOMPARE(s.panel->shareConnectingText(), u"Connecting to A’s screen…"_s);
        // Someone the list does not know.
        emit s.service().screenShareChanged(ScreenShare{nullptr, u"z"_s, false});
        QCOMPARE(s.panel->shareConnectingText(), u"Connecting to Someone’s screen…"_s);
        emit s.service().screenShareChanged(ScreenShare{&video, u"me"_s, true});
        QVERIFY(s.panel->shareShown());
        QVERIFY(s.panel->shareIsLocal());
        QCOMPARE(s.panel->shareBadge(), u"You are sharing your screen"_s);
        emit s.service().screenShareChanged(std::nullopt);
        QVERIFY(!s.panel->shareShown());
        QVERIFY(!s.panel->shareConnecting());
    }

    // The share's mute goes to 0% and back to 100%, never to an earlier level.
    void shareMuteAndVolume()
    {
        Panel s;
        QCOMPARE(s.panel->shareMuteTooltip(), u"Mute the share"_s);
        s.panel->setShareVolume(1.5);
        QCOMPARE(s.panel->shareVolumeText(), u"150%"_s);
        QCOMPARE(s.service().screenShareVolume(), 1.5);
        s.panel->toggleShareMute();
        QCOMPARE(s.panel->shareVolume(), 0.0);
        QCOMPARE(s.panel->shareMuteTooltip(), u"Unmute the share"_s);
        QCOMPARE(s.service().screenShareVolume(), 0.0);
        s.panel->toggleShareMute();
        QCOMPARE(s.panel->shareVolume(), 1.0);
        QCOMPARE(s.panel->shareMuteTooltip(), u"Mute the share"_s);
        s.panel->setShareVolume(7.0);
        QCOMPARE(s.panel->shareVolumeText(), u"200%"_s);
    }

    // The share button: who may share, and what it says.
    void shareButton()
    {
        Panel s;
        QVERIFY(!s.panel->mayShare());
        emit s.service().stateChanged(VoiceState::connected(lounge, false, MicFallbackOutcome::none));
        QVERIFY(!s.panel->mayShare());
        QCOMPARE(s.panel->shareTooltip(), u"Too many people in this channel to share at the configured quality"_s);
        s.connect();
        QVERIFY(s.panel->mayShare());
        QCOMPARE(s.panel->shareTooltip(), u"Share your screen"_s);
    }

    // The button lists screens and windows (320 × 180 pictures) and offers them
    // in the dialog, the first screen chosen; a listing that fails says so and
    // starts nothing; without sources and modes the share starts at once.
    void shareButtonListsOrAsks()
    {
        Panel s;
        s.connect();
        QSignalSpy asked(s.panel.get(), &VoicePanelState::shareDialogRequested);
        QSignalSpy shown(s.panel.get(), &VoicePanelState::messageShown);
        s.sources->sources = {
            {u"window:7"_s, u"Editor"_s, platform::CaptureSourceType::window, QByteArray("png")},
            {u"screen:0"_s, u"Screen 1"_s, platform::CaptureSourceType::screen, QByteArray()},
            {u"screen:1"_s, u"Screen 2"_s, platform::CaptureSourceType::screen, QByteArray()},
        };
        QCoro::waitFor(s.panel->toggleScreenShareAsync());
        QCOMPARE(asked.size(), 1);
        QCOMPARE(s.sources->size, QSize(320, 180));
        QCOMPARE(s.sources->asked, QList<platform::CaptureSourceType>(
                                       {platform::CaptureSourceType::screen, platform::CaptureSourceType::window}));
        QCOMPARE(s.panel->shareScreens().size(), 2);
        QCOMPARE(s.panel->shareWindows().size(), 1);
        QCOMPARE(s.panel->shareFirstSource(), u"screen:0"_s);
        QCOMPARE(s.panel->shareWindows().first().toMap().value(u"thumbnail"_s).toString(),
                 u"data:image/png;base64,cG5n"_s);
        QCOMPARE(s.panel->shareScreens().first().toMap().value(u"thumbnail"_s).toString(), QString());
        QVERIFY(s.panel->shareModes().isEmpty()); // no policy held
        QVERIFY(!s.panel->shareSoundOffered());
        QCOMPARE(shown.size(), 0);

        // Only windows: the first window is chosen.
        s.sources->sources = {{u"window:9"_s, u"Notes"_s, platform::CaptureSourceType::window, {}}};
        QCoro::waitFor(s.panel->toggleScreenShareAsync());
        QCOMPARE(s.panel->shareFirstSource(), u"window:9"_s);

        s.sources->failure = u"no display"_s;
        QCoro::waitFor(s.panel->toggleScreenShareAsync());
        QCOMPARE(asked.size(), 2);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.last().first().toString(), u"Could not list what is on screen: no display"_s);

        // Nothing to choose from: the share starts at once (here the service
        // is in no call, and says so).
        s.sources->failure.clear();
        s.sources->sources.clear();
        QCoro::waitFor(s.panel->toggleScreenShareAsync());
        QCOMPARE(asked.size(), 2);
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown.last().first().toString(), u"You are not in a voice channel."_s);
    }

    void headCounts_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("nobody") << 0 << "0 people";
        QTest::newRow("one") << 1 << "1 person";
        QTest::newRow("two") << 2 << "2 people";
        QTest::newRow("eleven") << 11 << "11 people";
    }
    void headCounts()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(headCountText(count), text);
    }

    // What the participant menu says when the server refuses a mute or a removal.
    void refusals_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("mute 403") << "mute" << 403 << "You cannot mute someone at or above your own role.";
        QTest::newRow("mute 409") << "mute" << 409 << "Ann is not speaking right now.";
        QTest::newRow("mute 404") << "mute" << 404 << "the server's words";
        QTest::newRow("mute 500") << "mute" << 500 << "the server's words";
        QTest::newRow("kick 404") << "kick" << 404 << "Ann is not a member of this community.";
        QTest::newRow("kick 403") << "kick" << 403 << "You cannot remove someone at or above your own role.";
        QTest::newRow("kick 409") << "kick" << 409 << "Ann is not in the call any more.";
        QTest::newRow("kick 429") << "kick" << 429 << "the server's words";
    }
    void refusals()
    {
        QFETCH(QString, action);
        QFETCH(int, status);
        QFETCH(QString, text);
        const QString shown = action == u"mute"_s ? muteRefusalText(status, u"Ann"_s, u"the server's words"_s)
                                                  : kickRefusalText(status, u"Ann"_s, u"the server's words"_s);
        QCOMPARE(shown, text);
    }

    // "Call quality" only after a poor call, with one line per cause.
    void verdicts_data()
    {
        QTest::addColumn<QString>("rating");
        QTest::addColumn<QStringList>("causes");
        QTest::addColumn<bool>("shown");
        QTest::newRow("poor with causes") << "poor" << QStringList{u"packet loss"_s, u"high latency"_s} << true;
        QTest::newRow("poor without causes") << "poor" << QStringList{} << true;
        QTest::newRow("fair") << "fair" << QStringList{u"packet loss"_s} << false;
        QTest::newRow("good") << "good" << QStringList{} << false;
    }
    void verdicts()
    {
        QFETCH(QString, rating);
        QFETCH(QStringList, causes);
        QFETCH(bool, shown);
        Panel s;
        s.panel->presentVerdict(CallVerdict::fromJson(QJsonObject{
            {"rating", rating}, {"summary", "The call struggled."}, {"causes", QJsonArray::fromStringList(causes)}}));
        QCOMPARE(s.panel->verdictShown(), shown);
        if (!shown)
            return;
        QCOMPARE(s.panel->verdictSummary(), u"The call struggled."_s);
        QStringList lines;
        for (const QString &cause : causes)
            lines.append(u"• "_s + cause);
        QCOMPARE(s.panel->verdictLines(), lines);
        s.panel->closeVerdict();
        QVERIFY(!s.panel->verdictShown());
        s.panel->presentVerdict(std::nullopt);
        QVERIFY(!s.panel->verdictShown());
    }

    // The menu's percentage follows the value; the volume slider's steps are of 5/18.
    void percentages()
    {
        QCOMPARE(ParticipantMenuState::percentText(1.0), u"100%"_s);
        QCOMPARE(ParticipantMenuState::percentText(3.0), u"300%"_s);
        QCOMPARE(ParticipantMenuState::percentText(5.0 / 18 * 4), u"111%"_s);
        QCOMPARE(ParticipantMenuState::percentText(0.0), u"0%"_s);
    }
};

VELMORA_TEST(TestVoicePanel)
#include "test_voice_panel.moc"

/*
 * Builds what the voice tests need. It starts a dev server told where Janus and its admin API are,
 * creates accounts on first use, and makes voice services wired the way the application wires
 * them. It also reads back received audio levels through WebRTC statistics. VoiceFixture::client
 * makes each VoiceClient. hears and hearsNothingFrom poll levelOf, which finds a remote microphone
 * with microphoneOf and awaits that track's stats. account, client and seated all call the server,
 * so start must have succeeded first.
 */
#include "voice_fixture.h"

#include "await_task.h"
#include "room_harness.h"

#include "core/config.h"
#include "data/platform/pulse_audio_devices.h"

#include <QJsonArray>
#include <QTest>

namespace velmora::test {

using namespace velmora::media;

namespace {

DevServerFixture::Options serverOptions()
{
    DevServerFixture::Options options;
    // The Janus URLs come from the environment; unavailableReason checks for the admin URL.
    options.extraArgs = {QStringLiteral("--janus"), qEnvironmentVariable("VELMORA_JANUS_URL"),
                         QStringLiteral("--janus-admin"), qEnvironmentVariable("VELMORA_JANUS_ADMIN_URL")};
    return options;
}

// The track of the first microphone publication of userId, or nullptr when there is no room, no
// such participant or no microphone.
RemoteTrack *microphoneOf(VoiceService &service, const QString &userId)
{
    MediaRoom *room = service.room();
    if (!room)
        return nullptr;
    for (RemoteParticipant *p : room->remoteParticipants())
        if (p->identity() == userId)
            for (RemoteTrackPublication *publication : p->publications())
                if (publication->source() == TrackSource::microphone)
                    return publication->track();
    return nullptr;
}

} // namespace

double VoiceClient::levelOf(const QString &other) const
{
    RemoteTrack *track = microphoneOf(*service, other);
    if (!track)
        return -1;
    // The await runs the event loop for up to 5 s. The participant can leave and take the track
    // with it meanwhile, and the guard notices that.
    QPointer<RemoteTrack> guard(track);
    const QList<StatsReport> reports = await(track->statistics(), 5000);
    if (!guard)
        return -1;
    // -1 when the inbound-rtp report has no audioLevel, for example before any audio has arrived.
    const QVariantMap inbound = reportOf(reports, QStringLiteral("inbound-rtp"));
    return inbound.contains(QStringLiteral("audioLevel")) ? inbound.value(QStringLiteral("audioLevel")).toDouble()
                                                          : -1;
}

bool VoiceClient::hears(const QString &other, int timeoutMs) const
{
    // Polls until the level rises above 0.05.
    return QTest::qWaitFor([&] { return levelOf(other) > 0.05; }, timeoutMs);
}

bool VoiceClient::hearsNothingFrom(const QString &other, int timeoutMs) const
{
    return QTest::qWaitFor(
        [&] {
            const double level = levelOf(other);
            // A level must exist (not -1), so a missing track does not count as silence.
            return level >= 0 && level < 0.01;
        },
        timeoutMs);
}

QStringList VoiceClient::remoteIdentities() const
{
    QStringList ids;
    if (MediaRoom *room = service->room())
        for (RemoteParticipant *p : room->remoteParticipants())
            ids.append(p->identity());
    // Sorted so callers can compare with a fixed list.
    ids.sort();
    return ids;
}

VoiceFixture::VoiceFixture() : m_server(serverOptions()) {}

QString VoiceFixture::unavailableReason()
{
    if (const QString why = JanusFixture::unavailableReason(); !why.isEmpty())
        return why;
    // Also unavailable without the admin URL or secret, or when a token secret is set.
    if (qEnvironmentVariableIsEmpty("VELMORA_JANUS_ADMIN_URL") || qEnvironmentVariableIsEmpty("VELMORA_JANUS_ADMIN_SECRET")
        || !qEnvironmentVariableIsEmpty("VELMORA_JANUS_TOKEN_SECRET"))
        return QStringLiteral("the dev server needs a Janus with its admin API (run inside scripts/with-test-env as root)");
    return {};
}

bool VoiceFixture::start()
{
    return m_server.start();
}

DevServerFixture::Account VoiceFixture::account(const QString &name)
{
    // Created once per name and then cached. "owner" signs in as the server's owner; any other
    // name registers a new user.
    if (!m_accounts.contains(name))
        m_accounts.insert(name, name == QLatin1String("owner") ? m_server.signInOwner() : m_server.registerUser(name));
    return m_accounts.value(name);
}

std::unique_ptr<VoiceClient> VoiceFixture::client(const DevServerFixture::Account &who, const QString &microphone)
{
    auto c = std::make_unique<VoiceClient>();
    c->userId = who.userId;
    const Logger logger(QStringLiteral("velmora"));
    // Talks to the dev server and always sends the account's fixed token.
    c->api = std::make_shared<ApiClient>(AppConfig(m_server.origin().toString(), true),
                                         std::make_shared<TokenAuthenticator>(who.accessToken), logger);
    // An empty name becomes no device, so the service uses the system default input.
    c->settings.inputDeviceId = microphone.isEmpty() ? std::nullopt : std::optional<QString>(microphone);
    c->settings.outputDeviceId = JanusFixture::silentOutput();
    c->settings.echoCancellation = c->settings.noiseSuppression = c->settings.autoGainControl = false;
    c->settings.micGain = 1.0;
    // The lambdas keep this pointer; the VoiceClient owns the service, so the pointer outlives
    // every use.
    VoiceClient *raw = c.get();
    VoiceService::Dependencies deps;
    deps.api = c->api;
    deps.capabilities = PlatformCapabilities::current();
    deps.logger = logger;
    deps.settingsReader = [raw] { return raw->settings; };
    // Writes the new volume into the client's settings. settingsReader then returns it, and tests
    // read it from settings directly.
    deps.volumeWriter = [raw](QString userId, double volume) -> QCoro::Task<> {
        raw->settings = raw->settings.withVolume(userId, volume);
        co_return;
    };
    deps.devices = std::make_shared<platform::PulseAudioDeviceEnumerator>();
    deps.wakeLock = c->wakeLock;
    deps.iceAddresses = m_janus.iceAddresses();
    c->service = std::make_unique<VoiceService>(std::move(deps));
    // Records every state the service emits. Using the service as context ends the connection
    // together with the service.
    QObject::connect(c->service.get(), &VoiceService::stateChanged, c->service.get(),
                     [raw](const VoiceState &state) { raw->states.append(state); });
    return c;
}

QStringList VoiceFixture::seated()
{
    // Asked with the owner's token; returns an empty list when the reply has no participants.
    const auto reply = m_server.call("GET", QStringLiteral("/channels/%1/voice/participants").arg(channel()), {},
                                     account(QStringLiteral("owner")).accessToken);
    QStringList ids;
    for (const auto &p : reply.json().value(QStringLiteral("participants")).toArray())
        ids.append(p.toObject().value(QStringLiteral("user_id")).toString());
    ids.sort();
    return ids;
}

} // namespace velmora::test

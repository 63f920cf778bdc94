/*
 * Runs the microphone test as a loop inside one MediaEngine pipeline: a sending WebrtcPeer carries
 * the microphone branch's stream to a receiving WebrtcPeer in the same pipeline, the two trading
 * ICE candidates directly, and the engine links and plays each src pad the receiver adds. start()
 * builds all this, exchanges offer and answer, then polls until sound is measured; stop() tears it
 * down and also cleans up after a failed start. A generation counter, bumped by every start and
 * stop, lets a suspended start see that it was overtaken.
 */
#include "data/media/room/microphone_loopback.h"

#include "data/media/room/stats_mapping.h"
#include "data/media/room/webrtc_peer.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QRandomGenerator>

namespace velmora::media {

namespace {

const QString trackId = QStringLiteral("microphone-test");
// At 20 ms per check, the wait for first sound makes about 150 checks before start gives up.
constexpr int kPollMs = 20;
constexpr int kFirstSoundMs = 3000;

} // namespace

MicrophoneLoopback::MicrophoneLoopback(QStringList iceAddresses, QObject *parent)
    : QObject(parent), m_iceAddresses(std::move(iceAddresses))
{
}

MicrophoneLoopback::~MicrophoneLoopback()
{
    stop();
}

QCoro::Task<> MicrophoneLoopback::start(AudioCaptureOptions capture, double gain, std::optional<QString> outputDeviceId)
{
    // Running is tied to m_engine, so a start while another runs or is still starting returns at
    // once.
    if (m_engine)
        co_return;
    QPointer<MicrophoneLoopback> self(this);
    const int generation = ++m_generation;
    // A stop() or another start() while this one waits makes it give up.
    auto abandoned = [&] { return !self || m_generation != generation; };
    const auto failure = std::make_shared<QString>(); // the engine's first error while starting
    try {
        m_engine = std::make_unique<MediaEngine>(std::move(outputDeviceId));
        QObject::connect(m_engine.get(), &MediaEngine::failed, this,
                         [failure](const QString &message) {
                             // Keeps only the first message, so the error thrown is the earliest
                             // one the engine reported.
                             if (failure->isEmpty())
                                 *failure = message;
                         });
        m_engine->start();
        m_sender = new WebrtcPeer(m_engine->pipeline(), QStringLiteral("mictest_sender"), m_iceAddresses, this);
        m_receiver = new WebrtcPeer(m_engine->pipeline(), QStringLiteral("mictest_receiver"), m_iceAddresses, this);
        // The engine's pipeline is already started, so peers added afterwards must be brought to
        // its state themselves.
        gst_element_sync_state_with_parent(m_sender->element());
        gst_element_sync_state_with_parent(m_receiver->element());
        QObject::connect(m_sender, &WebrtcPeer::localCandidate, m_receiver, &WebrtcPeer::addRemoteCandidate);
        QObject::connect(m_receiver, &WebrtcPeer::localCandidate, m_sender, &WebrtcPeer::addRemoteCandidate);
        // The handler holds the raw engine pointer, which is why stop() disconnects it before the
        // engine is released; it passes an empty transform.
        m_padAddedHandler = g_signal_connect_data(
            m_receiver->element(), "pad-added", G_CALLBACK(+[](GstElement *, GstPad *pad, gpointer data) {
                if (GST_PAD_DIRECTION(pad) == GST_PAD_SRC)
                    static_cast<MediaEngine *>(data)->linkReceivedPad(pad, {});
            }),
            m_engine.get(), nullptr, GConnectFlags(0));

        // The same SSRC goes into the send stream and the microphone branch, so the packets match
        // what the offer announces.
        const guint ssrc = QRandomGenerator::global()->generate();
        m_sendPad = m_sender->addSendStream(kOpusCaps, ssrc);
        m_mic = m_engine->addMicrophone(capture, AudioPublishOptions{}, m_sendPad, ssrc, {});
        // Only takes effect once m_mic is set, so it must follow addMicrophone.
        setGain(gain);

        const QString offer = co_await m_sender->createOffer();
        // Returning without throwing leaves cleanup to the stop() or start() that bumped the
        // generation.
        if (abandoned())
            co_return;
        co_await m_receiver->setRemoteDescription(true, offer);
        if (abandoned())
            co_return;
        const QString answer = co_await m_receiver->createAnswer(true);
        if (abandoned())
            co_return;
        co_await m_sender->setRemoteDescription(false, answer);
        if (abandoned())
            co_return;
        // A device that cannot be used fails once the pipeline tries it, on the
        // bus; a running test is one whose sound is measured.
        const QString levelName = QString::fromUtf8(GST_OBJECT_NAME(m_mic->level));
        // Ends only when the format is agreed and the level element has reported; with no sound
        // and no error, waited reaches 3000 and start throws.
        for (int waited = 0; !(MediaEngine::isCapturing(*m_mic) && m_engine->hasLevel(levelName));
             waited += kPollMs) {
            if (!failure->isEmpty())
                throw std::runtime_error(failure->toStdString());
            if (waited >= kFirstSoundMs)
                throw std::runtime_error("the device produced no audio track");
            co_await QCoro::sleepFor(std::chrono::milliseconds(kPollMs));
            if (abandoned())
                co_return;
        }
    } catch (...) {
        // A newer call owns the state when abandoned, so only an unsuperseded start tears down;
        // the exception still reaches the caller.
        if (!abandoned())
            stop();
        throw;
    }
}

void MicrophoneLoopback::stop()
{
    // Bumped before the early return, so a start suspended before m_engine exists still gives up.
    ++m_generation;
    if (!m_engine)
        return;
    if (m_receiver && m_padAddedHandler)
        g_signal_handler_disconnect(m_receiver->element(), m_padAddedHandler);
    m_padAddedHandler = 0;
    m_engine->stop();
    delete m_sender;
    m_sender = nullptr;
    delete m_receiver;
    m_receiver = nullptr;
    if (m_sendPad)
        gst_object_unref(m_sendPad);
    m_sendPad = nullptr;
    m_mic.reset();
    m_engine.reset();
}

void MicrophoneLoopback::setGain(double gain)
{
    // Negative gain becomes 0; the element gets at most 10, so 12.5 is stored and reported by
    // gain() while 10.0 is applied.
    m_gain = std::max(0.0, gain);
    if (m_mic)
        g_object_set(m_mic->gain, "volume", std::min(m_gain, 10.0), nullptr);
}

QCoro::Task<QList<StatsReport>> MicrophoneLoopback::senderStatistics()
{
    if (!m_sender || !m_mic)
        throw std::runtime_error("the microphone test is not running");
    StatsContext context;
    context.trackId = trackId;
    context.local = true;
    // The engine stores levels under the element's object name; 0 until it has measured anything.
    context.audioLevel = m_engine->level(QString::fromUtf8(GST_OBJECT_NAME(m_mic->level)));
    const QList<RawStatsReport> raw = co_await m_sender->statistics();
    co_return standardReports(raw, context);
}

QCoro::Task<QList<StatsReport>> MicrophoneLoopback::receiverStatistics()
{
    if (!m_receiver || !m_engine)
        throw std::runtime_error("the microphone test is not running");
    StatsContext context;
    context.trackId = trackId;
    context.local = false;
    // The loop carries one stream, on the first m-line.
    if (const auto branch = m_engine->receiveBranch(QStringLiteral("0")); branch && branch->level)
        context.audioLevel = m_engine->level(QString::fromUtf8(GST_OBJECT_NAME(branch->level)));
    const QList<RawStatsReport> raw = co_await m_receiver->statistics();
    co_return standardReports(raw, context);
}

} // namespace velmora::media

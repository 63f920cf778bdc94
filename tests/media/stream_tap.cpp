/*
 * Attaches three buffer probes to one remote track's receive branch in the GStreamer pipeline. The
 * first sits on the branch pad leaving webrtcbin and keeps up to 64 payloads. The second, on the
 * depayloader's sink, counts packets and can swap a payload through the Tamper function. The
 * third, on the element after the depayloader, counts what passed it. The tap and every probe hold
 * shared_ptr copies of one State, so the State outlives a probe callback still running while the
 * destructor removes it. start resets the counters and arms the probes; stop only clears the
 * active flag.
 */
#include "stream_tap.h"

#include "data/media/room/gst_support.h"
#include "data/media/room/janus_participants.h"

namespace velmora::test {

using namespace velmora::media;

namespace {

// Upper bound on the payloads kept, so a long run does not grow the list without limit.
constexpr int kKeptPayloads = 64;

// The pad downstream of `pad`'s element's src pad (the next element's sink).
GstPad *nextSink(GstPad *sink)
{
    GstElement *element = gst_pad_get_parent_element(sink);
    if (!element)
        return nullptr;
    GstPad *src = gst_element_get_static_pad(element, "src");
    gst_object_unref(element);
    if (!src)
        return nullptr;
    GstPad *next = gst_pad_get_peer(src);
    gst_object_unref(src);
    return next;
}

} // namespace

StreamTap::StreamTap(JanusRoom *room, RemoteTrack *track) : m_state(std::make_shared<State>())
{
    auto *janusTrack = qobject_cast<JanusRemoteTrack *>(track);
    if (!janusTrack || !room->engine())
        return;
    // On any failure below, the constructor returns with every pad still null, so isAttached() is
    // false and the destructor removes nothing.
    const auto branch = room->engine()->receiveBranch(janusTrack->mid());
    if (!branch || !branch->pad)
        return;
    // webrtcbin -> queue -> depayloader -> decoder (audio) or valve (video).
    GstPad *queueSink = gst_pad_get_peer(branch->pad);
    if (!queueSink)
        return;
    // m_depayloaderSink is what isAttached() reports; the decoder sink below is optional and only
    // adds the decoded count.
    m_depayloaderSink = nextSink(queueSink);
    gst_object_unref(queueSink);
    if (!m_depayloaderSink)
        return;
    m_decoderSink = nextSink(m_depayloaderSink);
    // Probes own a share of the state: one may still run while the tap goes away.
    const GDestroyNotify dropState = [](gpointer data) { delete static_cast<std::shared_ptr<State> *>(data); };

    m_arrivalProbe = gst_pad_add_probe(
        m_depayloaderSink, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *info, gpointer data) -> GstPadProbeReturn {
            State *state = static_cast<std::shared_ptr<State> *>(data)->get();
            // Remembered per packet, so the decoder probe on the same streaming thread counts a
            // frame only if its packet arrived while active, even if stop() happens in between.
            state->counting = state->active;
            if (!state->counting)
                return GST_PAD_PROBE_OK;
            GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            const std::optional<QByteArray> payload = rtpPayload(buffer);
            if (!payload)
                return GST_PAD_PROBE_OK;
            // Numbering starts at 1: with every = 3, packets 3, 6, 9 and so on are tampered.
            const int n = ++state->arrived;
            // previous always holds the payload as it arrived, so a replaying Tamper gets the
            // untampered prior packet.
            const QByteArray previous = std::exchange(state->previous, *payload);
            Tamper tamper;
            {
                // The Tamper is copied under the lock because start() may replace it from the test
                // thread while packets flow.
                const std::lock_guard lock(state->lock);
                if (n % state->every == 0)
                    tamper = state->tamper;
            }
            if (!tamper)
                return GST_PAD_PROBE_OK;
            // The replacement buffer takes the original's place in the probe info, so downstream
            // elements see only the altered packet; the original reference is dropped here.
            GstBuffer *changed = rtpWithPayload(buffer, tamper(*payload, previous));
            ++state->tampered;
            gst_buffer_unref(buffer);
            GST_PAD_PROBE_INFO_DATA(info) = changed;
            return GST_PAD_PROBE_OK;
        },
        new std::shared_ptr<State>(m_state), dropState);
    m_leavingProbe = gst_pad_add_probe(
        branch->pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *info, gpointer data) -> GstPadProbeReturn {
            State *state = static_cast<std::shared_ptr<State> *>(data)->get();
            // This probe is upstream of the arrival probe, so the kept payloads are those that
            // crossed Janus, before any tampering.
            if (!state->active)
                return GST_PAD_PROBE_OK;
            const std::optional<QByteArray> payload = rtpPayload(GST_PAD_PROBE_INFO_BUFFER(info));
            const std::lock_guard lock(state->lock);
            // Once 64 payloads are kept, later ones are ignored; packets whose RTP payload cannot
            // be read are never kept.
            if (payload && state->payloads.size() < kKeptPayloads)
                state->payloads.append(*payload);
            return GST_PAD_PROBE_OK;
        },
        new std::shared_ptr<State>(m_state), dropState);
    // A reference is kept so the destructor can still remove the probe from this pad.
    m_connectionSrc = GST_PAD(gst_object_ref(branch->pad));
    if (m_decoderSink)
        m_decoderProbe = gst_pad_add_probe(
            m_decoderSink, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *, GstPadProbeInfo *, gpointer data) -> GstPadProbeReturn {
                State *state = static_cast<std::shared_ptr<State> *>(data)->get();
                // Same streaming thread as the arrival: this frame is the packet just counted.
                if (state->counting)
                    ++state->decoded;
                return GST_PAD_PROBE_OK;
            },
            new std::shared_ptr<State>(m_state), dropState);
}

StreamTap::~StreamTap()
{
    // Each probe is removed and its pad reference dropped; the State itself survives until
    // GStreamer releases every probe's copy.
    if (m_connectionSrc) {
        gst_pad_remove_probe(m_connectionSrc, m_leavingProbe);
        gst_object_unref(m_connectionSrc);
    }
    if (m_depayloaderSink) {
        gst_pad_remove_probe(m_depayloaderSink, m_arrivalProbe);
        gst_object_unref(m_depayloaderSink);
    }
    if (m_decoderSink) {
        gst_pad_remove_probe(m_decoderSink, m_decoderProbe);
        gst_object_unref(m_decoderSink);
    }
}

void StreamTap::start(Tamper tamper, int every)
{
    // Deactivating first makes the probes ignore packets while the fields below are being reset.
    stop();
    {
        const std::lock_guard lock(m_state->lock);
        m_state->payloads.clear();
        // An every below 1 is raised to 1, so the modulo in the arrival probe never divides by
        // zero; 0 or -2 both tamper every packet.
        m_state->every = std::max(1, every);
        m_state->tamper = std::move(tamper);
    }
    // Counters are zeroed before active is set, so the first counted packet reads as 1.
    m_state->arrived = m_state->tampered = m_state->decoded = 0;
    m_state->active = true;
}

void StreamTap::stop()
{
    // Only the flag is cleared: the Tamper, the kept payloads and the counters stay readable until
    // the next start().
    m_state->active = false;
}

QList<QByteArray> StreamTap::payloads() const
{
    // Returns a copy taken under the lock, since the leaving probe may append at the same time.
    const std::lock_guard lock(m_state->lock);
    return m_state->payloads;
}

} // namespace velmora::test

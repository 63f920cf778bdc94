/*
 * Counts video frames with GStreamer pad probes for the statistics that webrtcbin lacks. countSent
 * probes an encoder's src pad. countReceived probes the pad that delivers RTP packets and the
 * decoder's src pad. The probes run on streaming threads and feed _onPacket, _onFrame and _onSize,
 * which write atomics that sentCounts and receivedCounts read from another thread. Each probe
 * holds its own shared_ptr copy, so the counters outlive the caller's handle while any probe
 * remains.
 */
#include "data/media/room/video_counters.h"

#include <algorithm>
#include <gst/rtp/gstrtpbuffer.h>

namespace velmora::media {

namespace {

// A frame rate older than this says the stream stopped rather than slowed.
constexpr qint64 staleRateUs = 2'000'000;

using Holder = std::shared_ptr<VideoCounters>;

// A missing pad silently leaves that probe out. The heap Holder is deleted by the destroy notify
// when the probe goes, which keeps the counters alive until then. The pad reference is dropped at
// once; the probe stays on the pad.
void addProbe(GstElement *element, const char *padName, GstPadProbeType type, GstPadProbeCallback callback,
              const Holder &counters)
{
    GstPad *pad = gst_element_get_static_pad(element, padName);
    if (!pad)
        return;
    gst_pad_add_probe(pad, type, callback, new Holder(counters),
                      [](gpointer data) { delete static_cast<Holder *>(data); });
    gst_object_unref(pad);
}

VideoCounters &of(gpointer data)
{
    return **static_cast<Holder *>(data);
}

// Buffers and caps events arrive through this one probe because countSent asks for both. Only the
// first caps structure is read, and caps lacking either width or height leave the size unchanged.
GstPadProbeReturn onEncoded(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        // The sent rate is read from the picture's own timestamps: an encoder
        // that falls behind and catches up in a burst still sent ten a second.
        const GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        // A buffer without a PTS passes -1, so _onFrame falls back to the monotonic clock.
        const GstClockTime pts = buffer ? GST_BUFFER_PTS(buffer) : GST_CLOCK_TIME_NONE;
        of(data)._onFrame(false, GST_CLOCK_TIME_IS_VALID(pts) ? qint64(pts / GST_USECOND) : -1);
    } else if (GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
               event && GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
        GstCaps *caps = nullptr;
        gst_event_parse_caps(event, &caps);
        int width = 0, height = 0;
        const GstStructure *s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
        if (s && gst_structure_get_int(s, "width", &width) && gst_structure_get_int(s, "height", &height))
            of(data)._onSize(width, height);
    }
    return GST_PAD_PROBE_OK;
}

// Every packet updates the SSRC, but only one with the marker bit, which ends a frame, counts as a
// received frame. A buffer that cannot be mapped as RTP is skipped.
GstPadProbeReturn onReceivedPacket(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (buffer && gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
        const quint32 ssrc = gst_rtp_buffer_get_ssrc(&rtp);
        const bool marker = gst_rtp_buffer_get_marker(&rtp);
        gst_rtp_buffer_unmap(&rtp);
        of(data)._onPacket(ssrc, marker);
    }
    return GST_PAD_PROBE_OK;
}

// Each buffer leaving the decoder is one decoded frame. It is timed by the monotonic clock and
// judged for freezes.
GstPadProbeReturn onDecoded(GstPad *, GstPadProbeInfo *, gpointer data)
{
    of(data)._onFrame(true);
    return GST_PAD_PROBE_OK;
}

} // namespace

// Without an SSRC the member stays 0, which both snapshots treat as unknown.
VideoCounters::VideoCounters(std::optional<quint32> ssrc)
{
    if (ssrc)
        m_ssrc = *ssrc;
}

std::shared_ptr<VideoCounters> VideoCounters::countSent(GstElement *encoder, quint32 ssrc)
{
    auto counters = std::make_shared<VideoCounters>(ssrc);
    addProbe(encoder, "src", GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
             onEncoded, counters);
    return counters;
}

std::shared_ptr<VideoCounters> VideoCounters::countReceived(GstElement *receivedPadOwner, GstElement *decoder)
{
    auto counters = std::make_shared<VideoCounters>();
    addProbe(receivedPadOwner, "src", GST_PAD_PROBE_TYPE_BUFFER, onReceivedPacket, counters);
    addProbe(decoder, "src", GST_PAD_PROBE_TYPE_BUFFER, onDecoded, counters);
    return counters;
}

// Only a change from off to on bumps the generation, so repeated calls with true keep the freeze
// history.
void VideoCounters::setWatching(bool watching)
{
    if (watching && !m_watching.load())
        ++m_watchGeneration;
    m_watching = watching;
}

void VideoCounters::_onPacket(quint32 ssrc, bool endsFrame)
{
    m_ssrc = ssrc;
    // Frames are counted only while watched. An unwatched stream therefore builds up no received
    // frames that would later read as dropped.
    if (endsFrame && m_watching.load())
        ++m_framesReceived;
}

void VideoCounters::_onSize(int width, int height)
{
    m_width = width;
    m_height = height;
}

void VideoCounters::_onFrame(bool judgeFreezes, qint64 mediaTimeUs)
{
    const qint64 now = g_get_monotonic_time();
    ++m_frames;
    const qint64 t = mediaTimeUs >= 0 ? mediaTimeUs : now;
    if (m_windowStartUs < 0 || t < m_windowStartUs) {
        // The frame that opens a window only marks its start: counting it
        // too would read ten frames a second as eleven.
        m_windowStartUs = t;
        m_windowFrames = 0;
    } else {
        ++m_windowFrames;
        // For example, frames at 0, 100, …, 1000 ms: the first opens the window and the next ten
        // are counted, so at 1000 ms the rate is 10 × 1e6 / 1,000,000 = 10.
        if (t - m_windowStartUs >= 1'000'000) {
            m_framesPerSecond = double(m_windowFrames) * 1e6 / double(t - m_windowStartUs);
            m_windowStartUs = t;
            m_windowFrames = 0;
        }
    }
    if (judgeFreezes) {
        if (const quint64 generation = m_watchGeneration.load(); generation != m_seenGeneration) {
            // Watching again: the time nothing was decoded is no freeze.
            m_seenGeneration = generation;
            m_lastFrameUs = 0;
            m_intervalCount = m_intervalNext = 0;
            m_intervalSum = 0;
        }
        // A freeze, as the standard statistics define it: a frame that came
        // at least three average frame intervals after the one before, and
        // at least 150 ms more than the average (over the last 30 frames).
        if (const qint64 last = m_lastFrameUs.load(); last > 0) {
            const qint64 interval = now - last;
            if (m_intervalCount > 0) {
                // The average covers up to the last 30 intervals. At 33 ms the threshold is
                // max(99, 183) = 183 ms; at 100 ms it is max(300, 250) = 300 ms.
                const qint64 average = m_intervalSum / m_intervalCount;
                if (interval >= std::max(3 * average, average + 150'000)) {
                    ++m_freezeCount;
                    m_freezeUs += interval;
                }
            }
            // A ring of the last 30 intervals. Once it is full, the oldest value leaves the sum
            // before it is overwritten, so m_intervalSum always equals the sum of the stored
            // values. A freeze's own interval enters the average too.
            if (m_intervalCount == int(m_intervals.size()))
                m_intervalSum -= m_intervals[size_t(m_intervalNext)];
            else
                ++m_intervalCount;
            m_intervals[size_t(m_intervalNext)] = interval;
            m_intervalSum += interval;
            m_intervalNext = (m_intervalNext + 1) % int(m_intervals.size());
        }
    }
    // Also set for sent frames, so sentCounts can tell a stalled encoder. After a watch reset the
    // first frame only starts the clock.
    m_lastFrameUs = now;
}

VideoCounts VideoCounters::sentCounts() const
{
    VideoCounts c;
    if (const quint32 ssrc = m_ssrc.load())
        c.ssrc = ssrc;
    c.framesEncoded = m_frames.load();
    if (m_width.load() > 0) {
        c.frameWidth = m_width.load();
        c.frameHeight = m_height.load();
    }
    const qint64 last = m_lastFrameUs.load();
    // No rate is given before the first frame. An encoder silent for more than two seconds reports
    // 0 instead of its last rate.
    if (last > 0)
        c.framesPerSecond = g_get_monotonic_time() - last > staleRateUs ? 0.0 : m_framesPerSecond.load();
    return c;
}

VideoCounts VideoCounters::receivedCounts() const
{
    VideoCounts c;
    if (const quint32 ssrc = m_ssrc.load())
        c.ssrc = ssrc;
    const quint64 decoded = m_frames.load();
    const quint64 received = m_framesReceived.load();
    c.framesDecoded = decoded;
    c.framesReceived = received;
    // Clamped at 0 rather than wrapping when decoded exceeds received.
    c.framesDropped = received > decoded ? received - decoded : 0;
    c.freezeCount = m_freezeCount.load();
    c.totalFreezesDuration = double(m_freezeUs.load()) / 1e6;
    return c;
}

} // namespace velmora::media

/*
 * Runs one GStreamer pipeline per engine for a call room. A permanent output chain mixes silence
 * with every received audio stream and plays it through an echo probe to the speaker. Microphone
 * and screen-share branches encode and payload media toward pads the caller supplies. Each pad
 * arriving from the connection gets a receive branch that feeds the mixer or a frame sink.
 * Optional FrameTransform callbacks run as pad probes that rewrite or drop encoded frames or RTP
 * payloads. Work from streaming threads (level readings, errors, decoded pictures) reaches the Qt
 * thread only through postToQt, guarded by a QPointer so it is dropped once the engine is gone.
 */
#include "data/media/room/media_engine.h"

#include "data/media/room/platform_elements.h"

#include "data/media/room/stats_mapping.h"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/rtp/rtp.h>
#include <gst/webrtc/webrtc.h>


#include <atomic>
#include <mutex>
#include <utility>

namespace velmora::media {

namespace {

// Numbers each engine so its pipeline and echo probe get distinct names; the microphone's
// webrtcdsp finds its probe by this name, so two engines must not share one.
std::atomic<int> g_engines{0};

// Below the usual 1200-byte budget of a packet once sealed.
constexpr int kVideoMtu = 1140;

QByteArray utf8(const QString &s)
{
    return s.toUtf8();
}

// gst_bin_add takes the elements' floating references, so afterwards the pipeline owns them and
// removing them from the bin frees any that nothing else holds.
void addAll(GstElement *pipeline, const QList<GstElement *> &elements)
{
    for (GstElement *e : elements)
        gst_bin_add(GST_BIN(pipeline), e);
}

// Links neighbours in list order, so n elements get n-1 links (the 8-element output chain gets 7).
// Throws at the first pair that will not link and names both elements.
void linkChain(const QList<GstElement *> &elements)
{
    for (qsizetype i = 0; i + 1 < elements.size(); ++i) {
        if (!gst_element_link(elements[i], elements[i + 1]))
            throw std::runtime_error(std::string("media engine: could not link ") + GST_ELEMENT_NAME(elements[i])
                                     + " to " + GST_ELEMENT_NAME(elements[i + 1]));
    }
}

// Used for both connection pads and mixer request pads. The element's own src reference is
// released before any throw, so the caller only ever holds the sink reference it passed in.
void linkToPad(GstElement *element, GstPad *sink)
{
    GstPad *src = gst_element_get_static_pad(element, "src");
    const GstPadLinkReturn result = gst_pad_link(src, sink);
    gst_object_unref(src);
    if (result != GST_PAD_LINK_OK)
        throw std::runtime_error("media engine: could not link a stream to its connection");
}

// Syncs from the last element to the first, so downstream elements are running before the upstream
// ones start pushing data into them.
void syncAll(const QList<GstElement *> &elements)
{
    for (auto it = elements.crbegin(); it != elements.crend(); ++it)
        gst_element_sync_state_with_parent(*it);
}

// The capsfilter keeps its own reference to the caps, so the parsed copy is released here.
GstElement *capsFilter(const QString &caps)
{
    GstElement *filter = makeElement("capsfilter");
    GstCaps *c = gst_caps_from_string(utf8(caps).constData());
    g_object_set(filter, "caps", c, nullptr);
    gst_caps_unref(c);
    return filter;
}

// The elements of a branch being built. Unless kept, they leave the pipeline
// again when the builder goes (a step failed), so a failed capture leaves
// nothing behind.
class BranchBuilder {
public:
    explicit BranchBuilder(GstElement *pipeline) : m_pipeline(pipeline) {}
    BranchBuilder(const BranchBuilder &) = delete;
    BranchBuilder &operator=(const BranchBuilder &) = delete;
    // Undoes a failed build: each element still inside the pipeline is stopped and removed, then
    // the builder's own reference is dropped. After keep() the list is empty and this does
    // nothing.
    ~BranchBuilder()
    {
        for (GstElement *e : std::as_const(m_made)) {
            if (GST_OBJECT_PARENT(e) == GST_OBJECT(m_pipeline)) {
                gst_element_set_state(e, GST_STATE_NULL);
                gst_bin_remove(GST_BIN(m_pipeline), e);
            }
            gst_object_unref(e);
        }
    }

    GstElement *make(const char *factory)
    {
        return adopt(makeElement(factory));
    }
    GstElement *capsFilter(const QString &caps)
    {
        return adopt(velmora::media::capsFilter(caps));
    }
    // An element made elsewhere, removed with the rest when the build fails.
    GstElement *adopt(GstElement *element)
    {
        // ref_sink takes a floating reference or adds one to an already sunk element, so the
        // builder's reference keeps the element alive even after gst_bin_remove drops the
        // pipeline's.
        m_made.append(GST_ELEMENT(gst_object_ref_sink(element)));
        return element;
    }
    // Opens a live source (PAUSED: it makes no data yet); one that cannot be
    // opened fails the build.
    static void open(GstElement *source)
    {
        if (gst_element_set_state(source, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
            throw std::runtime_error(std::string("media engine: could not open ") + GST_ELEMENT_NAME(source));
    }
    // Drops only the builder's references; the pipeline's stay, so the elements live on. Call it
    // last, after every step that can throw.
    void keep()
    {
        for (GstElement *e : std::as_const(m_made))
            gst_object_unref(e);
        m_made.clear();
    }

private:
    GstElement *m_pipeline;
    QList<GstElement *> m_made;
};

// What a transform rewrites: the whole buffer (an encoded frame), or the
// payload of an RTP packet, its header kept as it is.
enum class TransformUnit { frame, rtpPayload };

// Heap-allocated per probe and owned by it; the probe's destroy notify deletes it when the probe
// goes.
struct ProbeTransform {
    FrameTransform fn;
    TransformUnit unit;
};

// The rewritten buffer, or null to drop it. Does not take `buffer`.
GstBuffer *transformBuffer(const ProbeTransform &transform, GstBuffer *buffer)
{
    // For RTP the payload is taken out, transformed and put back around the original header; a
    // packet whose payload cannot be read, or whose transform yields nothing, is dropped.
    if (transform.unit == TransformUnit::rtpPayload) {
        const std::optional<QByteArray> payload = rtpPayload(buffer);
        if (!payload)
            return nullptr;
        const std::optional<QByteArray> out = transform.fn(*payload);
        return out ? rtpWithPayload(buffer, *out) : nullptr;
    }
    GstMapInfo map;
    // A buffer that cannot be mapped is dropped rather than passed on untransformed.
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return nullptr;
    const std::optional<QByteArray> out =
        transform.fn(QByteArrayView(reinterpret_cast<const char *>(map.data), qsizetype(map.size)));
    gst_buffer_unmap(buffer, &map);
    if (!out)
        return nullptr;
    // The result is copied into a new buffer and the original's metadata (timestamps, flags)
    // copied onto it; the original stays with the caller.
    GstBuffer *replaced = gst_buffer_new_memdup(out->constData(), gsize(out->size()));
    gst_buffer_copy_into(replaced, buffer, GST_BUFFER_COPY_METADATA, 0, -1);
    return replaced;
}

// Replaces every buffer passing `pad` by the transform's result, or drops it.
// Payloaders push lists of packets, so lists are rewritten item by item.
void installTransform(GstElement *element, const char *padName, FrameTransform transform,
                      TransformUnit unit = TransformUnit::frame)
{
    // A null transform installs no probe at all, so buffers pass untouched.
    if (!transform)
        return;
    GstPad *pad = gst_element_get_static_pad(element, padName);
    gst_pad_add_probe(
        pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [](GstPad *, GstPadProbeInfo *info, gpointer data) -> GstPadProbeReturn {
            const auto *transform = static_cast<const ProbeTransform *>(data);
            // The list is made writable and stored back into the probe info so the pad pushes that
            // list. It is walked from the end so removing or reinserting at index i never shifts
            // items still to visit. Example: three packets with the middle one dropped leave two;
            // a list that ends up empty is dropped whole.
            if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
                GstBufferList *list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
                GST_PAD_PROBE_INFO_DATA(info) = list;
                for (guint i = gst_buffer_list_length(list); i-- > 0;) {
                    GstBuffer *replaced = transformBuffer(*transform, gst_buffer_list_get(list, i));
                    // Removal releases the list's reference to the original, which is why
                    // transformBuffer must not take it.
                    gst_buffer_list_remove(list, i, 1);
                    if (replaced)
                        gst_buffer_list_insert(list, gint(i), replaced);
                }
                return gst_buffer_list_length(list) > 0 ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
            }
            // For a single buffer the original is released only on success and the replacement put
            // in its place; on DROP the pad releases the original itself.
            GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            GstBuffer *replaced = transformBuffer(*transform, buffer);
            if (!replaced)
                return GST_PAD_PROBE_DROP;
            gst_buffer_unref(buffer);
            GST_PAD_PROBE_INFO_DATA(info) = replaced;
            return GST_PAD_PROBE_OK;
        },
        new ProbeTransform{std::move(transform), unit},
        [](gpointer data) { delete static_cast<ProbeTransform *>(data); });
    gst_object_unref(pad);
}

// With DTX the encoder marks silence with frames of at most two bytes, which
// the payloader leaves out; sealed they would look like audio and be sent.
FrameTransform skippingSilence(FrameTransform encrypt)
{
    // A null transform stays null, so installTransform still skips the probe.
    if (!encrypt)
        return encrypt;
    return [encrypt = std::move(encrypt)](QByteArrayView frame) -> std::optional<QByteArray> {
        // Example: a 2-byte frame returns nullopt and the probe drops it; a 3-byte frame is passed
        // on to be sealed.
        if (frame.size() <= 2)
            return std::nullopt;
        return encrypt(frame);
    };
}

void applyProcessing(GstElement *dsp, const AudioCaptureOptions &options)
{
    g_object_set(dsp, "echo-cancel", gboolean(options.echoCancellation), "noise-suppression",
                 gboolean(options.noiseSuppression), "gain-control", gboolean(options.autoGainControl), nullptr);
}

} // namespace

// Each engine takes the next counter value, so the first one builds "room0" with "echoprobe0".
// GStreamer is set up before any element is made.
MediaEngine::MediaEngine(const std::optional<QString> &outputDevice, QObject *parent) : QObject(parent)
{
    ensureGstreamer();
    const int n = g_engines.fetch_add(1);
    m_pipeline = gst_pipeline_new(utf8(QStringLiteral("room%1").arg(n)).constData());
    m_probeName = QStringLiteral("echoprobe%1").arg(n);
    // The system clock, not the sound server's: a busy sound server must not
    // slow down the network side.
    GstClock *clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(m_pipeline), clock);
    gst_object_unref(clock);

    // The output runs all the time (silence underneath) so that received
    // streams can join and leave the mix at any moment.
    GstElement *silence = makeElement("audiotestsrc");
    g_object_set(silence, "wave", 4 /* silence */, "is-live", TRUE, nullptr);
    m_mixer = makeElement("audiomixer");
    GstElement *convert = makeElement("audioconvert");
    GstElement *resample = makeElement("audioresample");
    // The mix is pinned to 16-bit 48 kHz stereo ahead of the echo probe; the audioconvert after it
    // adapts to whatever the speaker sink accepts.
    GstElement *format = capsFilter(QStringLiteral("audio/x-raw,format=S16LE,rate=48000,channels=2"));
    // Everything played passes through this probe, so the microphone's webrtcdsp, pointed at it by
    // name, can cancel it as echo.
    GstElement *probe = makeElement("webrtcechoprobe", m_probeName);
    GstElement *convert2 = makeElement("audioconvert");
    m_speaker = makeSpeakerSink(outputDevice);
    const QList<GstElement *> output{silence, m_mixer, convert, resample, format, probe, convert2, m_speaker};
    addAll(m_pipeline, output);
    linkChain(output);

    // The guard lives on the heap because the bus handler keeps a raw pointer to it until the
    // destructor removes the handler; it then becomes null when the engine is destroyed, so queued
    // work is dropped.
    m_guard = new QPointer<QObject>(this);
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
    gst_bus_set_sync_handler(
        bus,
        [](GstBus *, GstMessage *message, gpointer data) -> GstBusSyncReply {
            QPointer<QObject> target = *static_cast<QPointer<QObject> *>(data);
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT) {
                const GstStructure *s = gst_message_get_structure(message);
                if (s && gst_structure_has_name(s, "level")) {
                    const GValue *rms = gst_structure_get_value(s, "rms");
                    // -200 dB stands when there is no reading. The rms field may be a GstValueList
                    // or an older GValueArray; only the first channel is used.
                    double db = -200.0;
                    if (rms && GST_VALUE_HOLDS_LIST(rms) && gst_value_list_get_size(rms) > 0)
                        db = g_value_get_double(gst_value_list_get_value(rms, 0));
                    else if (rms) {
                        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                        GValueArray *array = G_VALUE_HOLDS(rms, g_value_array_get_type())
                                                 ? static_cast<GValueArray *>(g_value_get_boxed(rms))
                                                 : nullptr;
                        if (array && array->n_values > 0)
                            db = g_value_get_double(g_value_array_get_nth(array, 0));
                        G_GNUC_END_IGNORE_DEPRECATIONS
                    }
                    // Readings are keyed by the level element's name, such as "miclevel0" or
                    // "rxlevel_1", so _onLevel can tell the microphone from each received stream.
                    const QString name = QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)));
                    const double level = levelFromDecibels(db);
                    postToQt(target, [target, name, level] {
                        static_cast<MediaEngine *>(target.data())->_onLevel(name, level);
                    });
                }
            } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                GError *error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                const QString text = QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) + QStringLiteral(": ")
                                     + (error ? QString::fromUtf8(error->message) : QString());
                if (error)
                    g_error_free(error);
                postToQt(target, [target, text] { emit static_cast<MediaEngine *>(target.data())->failed(text); });
            }
            return GST_BUS_DROP; // the bus drops its reference
        },
        m_guard, nullptr);
    gst_object_unref(bus);
}

// Stops first so streaming threads finish before the handler and its guard go. Pad references kept
// in m_received are released; dropping the pipeline frees its elements.
MediaEngine::~MediaEngine()
{
    stop();
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    delete m_guard;
    for (const ReceiveBranch &b : std::as_const(m_received))
        if (b.pad)
            gst_object_unref(b.pad);
    gst_object_unref(m_pipeline);
}

void MediaEngine::start()
{
    // Starts the whole pipeline; the silence source keeps the output running even with nothing
    // received.
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        throw std::runtime_error("media engine: the sound output could not start");
}

void MediaEngine::stop()
{
    // Going to NULL releases the devices; the result is not checked.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
}

// Builds the capture-to-RTP chain and links its payloader to `sink`. `encrypt` runs on whole Opus
// frames at the encoder's output, before payloading. The returned branch keeps handles to gain,
// mute, level, encoder and payloader plus every element, for later removal.
MicrophoneBranch MediaEngine::addMicrophone(const AudioCaptureOptions &options, const AudioPublishOptions &publish,
                                            GstPad *sink, guint ssrc, FrameTransform encrypt)
{
    // The branch number only names the level element, e.g. "miclevel0".
    const int n = m_nextBranch++;
    MicrophoneBranch b;
    b.source = makeMicrophoneSource(options.deviceId);
    GstElement *convert = makeElement("audioconvert");
    GstElement *resample = makeElement("audioresample");
    // The gain works on floating-point samples, ahead of the voice processing:
    // its automatic gain control then evens out a loud gain instead of
    // sending it on clipped, and a ceiling (above 0.7 it rises a tenth as fast) keeps whatever the gain
    // raises past full scale (the default is 300%) from clipping before it.
    GstElement *floats = capsFilter(QStringLiteral("audio/x-raw,format=F32LE,rate=48000,channels=1"));
    b.gain = makeElement("volume");
    GstElement *ceiling = makeElement("audiodynamic");
    g_object_set(ceiling, "threshold", 0.7f, "ratio", 0.1f, nullptr);
    gst_util_set_object_arg(G_OBJECT(ceiling), "mode", "compressor");
    gst_util_set_object_arg(G_OBJECT(ceiling), "characteristics", "hard-knee");
    GstElement *convert1 = makeElement("audioconvert");
    // The voice processing works on 16-bit samples only.
    GstElement *format = capsFilter(QStringLiteral("audio/x-raw,format=S16LE,rate=48000,channels=1"));
    b.dsp = makeElement("webrtcdsp");
    g_object_set(b.dsp, "probe", utf8(m_probeName).constData(), nullptr);
    applyProcessing(b.dsp, options);
    b.level = makeElement("level", QStringLiteral("miclevel%1").arg(n));
    // Posts a level message every 100 ms, which the bus handler turns into _onLevel calls.
    g_object_set(b.level, "interval", guint64(100 * GST_MSECOND), "post-messages", TRUE, nullptr);
    b.mute = makeElement("volume");
    GstElement *convert2 = makeElement("audioconvert");
    b.encoder = makeElement("opusenc");
    // With `red` set, in-band FEC is on and the encoder is told to expect 10% loss; otherwise the
    // loss percentage is 0.
    g_object_set(b.encoder, "bitrate", publish.maxBitrate, "dtx", gboolean(publish.dtx), "inband-fec",
                 gboolean(publish.red), "packet-loss-percentage", publish.red ? 10 : 0, nullptr);
    gst_util_set_object_arg(G_OBJECT(b.encoder), "audio-type", "voice");
    b.payloader = makeElement("rtpopuspay");
    // DTX is set on the payloader as well as the encoder so both agree on leaving silence frames
    // out.
    g_object_set(b.payloader, "pt", 111u, "ssrc", ssrc, "dtx", gboolean(publish.dtx), nullptr);
    // With DTX the sealing is wrapped so silence frames are dropped rather than sealed into
    // packets that look like audio.
    installTransform(b.encoder, "src", publish.dtx ? skippingSilence(std::move(encrypt)) : std::move(encrypt));
    // The level is measured after the gain and the processing, as the level of what is sent.
    b.elements = {b.source, convert, resample, floats, b.gain, ceiling, convert1, format, b.dsp, b.level, b.mute,
                  convert2, b.encoder, b.payloader};
    addAll(m_pipeline, b.elements);
    linkChain(b.elements);
    // Linked to the connection before the states are synced, so the first packet has somewhere to
    // go.
    linkToPad(b.payloader, sink);
    syncAll(b.elements);
    return b;
}

// True only when the source's src pad has negotiated caps with a positive rate; a missing pad, no
// caps yet or no rate field all give false.
bool MediaEngine::isCapturing(const MicrophoneBranch &branch)
{
    GstPad *pad = gst_element_get_static_pad(branch.source, "src");
    GstCaps *caps = pad ? gst_pad_get_current_caps(pad) : nullptr;
    int rate = 0;
    if (caps)
        gst_structure_get_int(gst_caps_get_structure(caps, 0), "rate", &rate);
    if (caps)
        gst_caps_unref(caps);
    if (pad)
        gst_object_unref(pad);
    return rate > 0;
}

void MediaEngine::setOutputDevice(const std::optional<QString> &deviceId)
{
    // Throws when the platform helper reports that the new device could not be used.
    if (!switchSpeakerSink(m_speaker, deviceId))
        throw std::runtime_error("media engine: the output could not be opened");
}

void MediaEngine::reconfigureMicrophone(const MicrophoneBranch &branch, const AudioCaptureOptions &options)
{
    // Both elements read their settings when they start.
    gst_element_set_state(branch.source, GST_STATE_NULL);
    // Both elements are stopped before their settings change so they read them again on restart.
    gst_element_set_state(branch.dsp, GST_STATE_NULL);
    setAudioDevice(branch.source, options.deviceId);
    applyProcessing(branch.dsp, options);
    // The processing is resynced before the source so it is running before the source pushes
    // samples again; only the source's failure throws.
    gst_element_sync_state_with_parent(branch.dsp);
    if (!gst_element_sync_state_with_parent(branch.source))
        throw std::runtime_error("media engine: the microphone could not be opened");
}

// Every element is made through the builder, so a throw at any step removes all of them. The video
// chain runs source, leaky queue, rate limiter, convert, scale, size ceiling, tee, send queue,
// encoder, payloader; a preview chain hangs off the tee, and a sound chain is added when
// `soundSsrc` is set. Nothing is linked to the connection yet; startScreen does that.
ScreenBranch MediaEngine::addScreen(const ScreenShareCaptureOptions &options, const VideoPublishOptions &video,
                                    const AudioPublishOptions &audio, guint videoSsrc, std::optional<guint> soundSsrc,
                                    FrameTransform encryptVideo, FrameTransform encryptSound)
{
    BranchBuilder build(m_pipeline);
    ScreenBranch b;
    GstElement *source = build.adopt(makeScreenSource(options.sourceId));
    // The lower of the two frame-rate limits, at least 1: limits of 30 and 60 give 30, a limit of
    // 0 gives 1. A key frame is forced at least every five seconds of frames, e.g. every 150 at 30
    // fps.
    const int fps = std::max(1, std::min(options.maxFrameRate, options.maxEncodingFrameRate));
    GstElement *queue = build.make("queue");
    g_object_set(queue, "max-size-buffers", 2u, "leaky", 2 /* downstream */, nullptr);
    GstElement *rate = build.make("videorate");
    // drop-only lets videorate drop frames to meet the ceiling's frame rate but never duplicate
    // them.
    g_object_set(rate, "drop-only", TRUE, nullptr);
    GstElement *convert = build.make("videoconvert");
    GstElement *scale = build.make("videoscale");
    // The ceiling makes videoscale shrink larger pictures to fit, e.g. maxWidth 1920 gives
    // width=[16,1920], with square pixels.
    GstElement *ceiling = build.capsFilter(QStringLiteral("video/x-raw,format=I420,width=[16,%1],height=[16,%2],"
                                                          "framerate=[1/1,%3/1],pixel-aspect-ratio=1/1")
                                               .arg(options.maxWidth)
                                               .arg(options.maxHeight)
                                               .arg(fps));
    // Any codec name other than vp9 (in any case) gives VP8; the payload type follows, 98 for VP9
    // and 96 for VP8.
    const bool vp9 = video.codec.compare(QLatin1String("vp9"), Qt::CaseInsensitive) == 0;
    GstElement *encoder = build.make(vp9 ? "vp9enc" : "vp8enc");
    g_object_set(encoder, "target-bitrate", options.maxBitrate, "deadline", gint64(1), "cpu-used", vp9 ? 8 : 10,
                 "keyframe-max-dist", fps * 5, "end-usage", 1 /* cbr */, "error-resilient", 1, nullptr);
    if (vp9)
        g_object_set(encoder, "row-mt", TRUE, nullptr);
    // The sent picture splits to the encoder and to the sharer's preview; each
    // side drops frames it cannot keep up with instead of holding the other.
    GstElement *tee = build.make("tee");
    GstElement *sendQueue = build.make("queue");
    g_object_set(sendQueue, "max-size-buffers", 2u, "leaky", 2 /* downstream */, nullptr);
    b.video = VideoCounters::countSent(encoder, videoSsrc);
    b.videoEncoder = encoder;
    b.videoPayloader = build.make(vp9 ? "rtpvp9pay" : "rtpvp8pay");
    g_object_set(b.videoPayloader, "pt", vp9 ? 98u : 96u, "ssrc", videoSsrc, nullptr);
    gst_util_set_object_arg(G_OBJECT(b.videoPayloader), "picture-id-mode", "15-bit");
    // Video is sealed per packet (the payloader must read the whole first
    // partition); the packets leave room for the SFrame header and tag.
    g_object_set(b.videoPayloader, "mtu", guint(kVideoMtu), nullptr);
    // Each RTP packet's payload is sealed after payloading, the header left readable.
    installTransform(b.videoPayloader, "src", std::move(encryptVideo), TransformUnit::rtpPayload);
    const QList<GstElement *> videoChain{source,    queue, rate,    convert,          scale,
                                         ceiling,   tee,   sendQueue, encoder,        b.videoPayloader};
    addAll(m_pipeline, videoChain);
    linkChain(videoChain);
    b.elements = videoChain;

    // The preview: at most 15 pictures a second, converted only while open.
    GstElement *previewQueue = build.make("queue");
    g_object_set(previewQueue, "max-size-buffers", 1u, "leaky", 2 /* downstream */, nullptr);
    b.previewValve = build.make("valve");
    // The valve starts closed, so the preview costs nothing past the tee until setScreenPreview
    // opens it.
    g_object_set(b.previewValve, "drop", TRUE, nullptr);
    GstElement *previewRate = build.make("videorate");
    g_object_set(previewRate, "drop-only", TRUE, "max-rate", 15, nullptr);
    GstElement *previewConvert = build.make("videoconvert");
    GstElement *previewFormat = build.capsFilter(QStringLiteral("video/x-raw,format=RGBx"));
    GstElement *previewSink = build.adopt(makeFrameSink(kLocalScreenFrames));
    const QList<GstElement *> previewChain{previewQueue, b.previewValve, previewRate, previewConvert, previewFormat,
                                           previewSink};
    addAll(m_pipeline, previewChain);
    // The tee is prepended so the preview queue takes a second tee output next to the send queue.
    linkChain(QList<GstElement *>{tee} + previewChain);
    b.elements += previewChain;

    if (soundSsrc) {
        // What the computer plays.
        GstElement *sound = build.adopt(makePlaybackLoopbackSource());
        GstElement *aconvert = build.make("audioconvert");
        GstElement *aresample = build.make("audioresample");
        GstElement *aformat = build.capsFilter(QStringLiteral("audio/x-raw,rate=48000,channels=2"));
        GstElement *aencoder = build.make("opusenc");
        // The sound bitrate is at least 64000: a limit of 32000 gives 64000, one of 96000 stays.
        g_object_set(aencoder, "bitrate", std::max(audio.maxBitrate, 64000), nullptr);
        b.soundPayloader = build.make("rtpopuspay");
        g_object_set(b.soundPayloader, "pt", 111u, "ssrc", *soundSsrc, nullptr);
        // Computer sound is sealed as whole Opus frames; no silence filtering is applied here.
        installTransform(aencoder, "src", std::move(encryptSound));
        const QList<GstElement *> soundChain{sound, aconvert, aresample, aformat, aencoder, b.soundPayloader};
        addAll(m_pipeline, soundChain);
        linkChain(soundChain);
        b.elements += soundChain;
    }
    // The window or screen is opened while nothing is linked to the
    // connection yet. (The sound device is left to start with the rest: opened
    // ahead, its first packets were at times never sent.)
    BranchBuilder::open(source);
    // Reached only after the source opened, so from here the elements stay in the pipeline.
    build.keep();
    return b;
}

// Links the payloaders to the connection, then starts the branch from its last element to its
// first; `soundSink` is used only when the branch has a sound payloader.
void MediaEngine::startScreen(const ScreenBranch &branch, GstPad *videoSink, GstPad *soundSink)
{
    linkToPad(branch.videoPayloader, videoSink);
    if (branch.soundPayloader)
        linkToPad(branch.soundPayloader, soundSink);
    syncAll(branch.elements);
}

// The key under which the sharer's own preview frames are stored and announced.
const QString MediaEngine::kLocalScreenFrames = QStringLiteral("local-screen");

// Does nothing for a branch without an encoder.
void MediaEngine::requestKeyFrame(const ScreenBranch &branch)
{
    if (!branch.videoEncoder)
        return;
    // As a receiver's request would arrive: an upstream event to the encoder.
    gst_element_send_event(branch.videoEncoder,
                           gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM,
                                                gst_structure_new("GstForceKeyUnit", "all-headers", G_TYPE_BOOLEAN,
                                                                  TRUE, nullptr)));
}

// Closing the preview also drops its stored picture, so lastFrame returns a null image for
// kLocalScreenFrames afterwards.
void MediaEngine::setScreenPreview(const ScreenBranch &branch, bool enabled)
{
    if (!branch.previewValve)
        return;
    g_object_set(branch.previewValve, "drop", gboolean(!enabled), nullptr);
    if (!enabled)
        m_frames.remove(kLocalScreenFrames);
}

// Each element is stopped and taken out of the pipeline; the pipeline's references go with it.
void MediaEngine::removeBranch(const QList<GstElement *> &elements)
{
    for (GstElement *e : elements) {
        gst_element_set_state(e, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(m_pipeline), e);
    }
}

namespace {

// The newest decoded frame of one stream on its way to the Qt thread. The
// streaming thread replaces a frame the Qt thread has not taken yet and posts
// only when nothing is posted, so a busy UI draws the newest picture instead
// of working through a backlog of stale ones.
struct FrameHandOver {
    // A copy of the engine's guard, so posted work is skipped once the engine is destroyed.
    // `mutex` guards `frame` and `posted`, which both threads touch.
    QPointer<QObject> engine;
    QString key;
    std::mutex mutex;
    QImage frame;
    bool posted = false;
};

} // namespace

// Returns an appsink that hands the newest RGBx picture to the Qt thread, stored in m_frames under
// `key` and announced by frameReceived. Keeping one buffer and dropping older ones, without clock
// sync, shows pictures as they arrive.
GstElement *MediaEngine::makeFrameSink(const QString &key)
{
    GstElement *sink = makeElement("appsink");
    // Not async: a sink added to the running pipeline that waits for its first
    // buffer (a closed preview) would hold the whole pipeline's state change.
    g_object_set(sink, "max-buffers", 1u, "drop", TRUE, "sync", FALSE, "async", FALSE, nullptr);
    auto handOver = std::make_shared<FrameHandOver>();
    handOver->engine = *m_guard;
    handOver->key = key;
    GstAppSinkCallbacks callbacks{};
    // Runs on the streaming thread for each picture.
    callbacks.new_sample = [](GstAppSink *appsink, gpointer data) -> GstFlowReturn {
        const std::shared_ptr<FrameHandOver> handOver = *static_cast<std::shared_ptr<FrameHandOver> *>(data);
        GstSample *sample = gst_app_sink_pull_sample(appsink);
        if (!sample)
            return GST_FLOW_OK;
        GstCaps *c = gst_sample_get_caps(sample);
        const GstStructure *st = gst_caps_get_structure(c, 0);
        int width = 0, height = 0;
        gst_structure_get_int(st, "width", &width);
        gst_structure_get_int(st, "height", &height);
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        QImage frame;
        if (width > 0 && height > 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            // The stride comes from the buffer size, e.g. a 1280x720 RGBx buffer of 3686400 bytes
            // gives 5120 bytes a row. copy() detaches the image from the mapped memory before it
            // is unmapped.
            const int stride = int(map.size) / height;
            frame = QImage(map.data, width, height, stride, QImage::Format_RGBX8888).copy();
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        if (frame.isNull())
            return GST_FLOW_OK;
        bool post = false;
        {
            const std::lock_guard lock(handOver->mutex);
            handOver->frame = std::move(frame);
            // Posts only when nothing is pending. Example: three pictures before the Qt thread
            // runs post once, and the Qt thread takes the third.
            post = !std::exchange(handOver->posted, true);
        }
        if (post) {
            // The engine's guard drops the work once the engine is gone.
            QPointer<QObject> engine = handOver->engine;
            postToQt(engine, [engine, handOver] {
                QImage latest;
                {
                    const std::lock_guard lock(handOver->mutex);
                    // Taking the picture and clearing the flag under one lock lets the next
                    // picture post again.
                    latest = std::exchange(handOver->frame, QImage());
                    handOver->posted = false;
                }
                auto *self = static_cast<MediaEngine *>(engine.data());
                self->m_frames.insert(handOver->key, latest);
                emit self->frameReceived(handOver->key);
            });
        }
        return GST_FLOW_OK;
    };
    // The appsink owns a heap copy of the shared pointer and frees it on destruction; pending
    // posts hold their own copies, so the hand-over outlives the sink until they run.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::shared_ptr<FrameHandOver>(handOver),
                               [](gpointer data) { delete static_cast<std::shared_ptr<FrameHandOver> *>(data); });
    return sink;
}

// Builds a receive branch for a new pad from the connection. Media kind, encoding and ssrc are
// read from its caps; the stream is keyed by its transceiver's m-line index as a string ("0",
// "1"). Audio is depayloaded, decoded and sent into the mixer; video is decoded into a frame sink
// under the same key. The branch is recorded on the Qt thread, replacing any earlier one with that
// key.
void MediaEngine::linkReceivedPad(GstPad *pad, FrameTransform decrypt)
{
    GstCaps *caps = gst_pad_get_current_caps(pad);
    // Without negotiated caps yet, the pad is queried for what it could carry.
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    const QString media = QString::fromUtf8(gst_structure_get_string(s, "media"));
    const QString encoding = QString::fromUtf8(gst_structure_get_string(s, "encoding-name")).toUpper();
    guint ssrc = 0;
    const bool hasSsrc = gst_structure_get_uint(s, "ssrc", &ssrc);
    gst_caps_unref(caps);

    QString mid;
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        // Streams are known by their m-line; 1.22's transceivers carry no mid.
        guint mline = 0;
        g_object_get(transceiver, "mlineindex", &mline, nullptr);
        mid = QString::number(mline);
        gst_object_unref(transceiver);
    }

    ReceiveBranch branch;
    branch.mid = mid;
    // The branch holds its own pad reference, released when it is replaced or the engine is
    // destroyed.
    branch.pad = GST_PAD(gst_object_ref(pad));
    if (hasSsrc)
        branch.ssrc = ssrc;
    QList<GstElement *> chain;
    GstElement *queue = makeElement("queue");
    if (media == QLatin1String("audio")) {
        branch.kind = TrackKind::audio;
        GstElement *depay = makeElement("rtpopusdepay");
        GstElement *decoder = makeElement("opusdec");
        g_object_set(decoder, "plc", TRUE, nullptr);
        GstElement *convert = makeElement("audioconvert");
        GstElement *resample = makeElement("audioresample");
        branch.level = makeElement("level", QStringLiteral("rxlevel_%1").arg(mid));
        g_object_set(branch.level, "interval", guint64(100 * GST_MSECOND), nullptr);
        branch.volume = makeElement("volume", QStringLiteral("rxvolume_%1").arg(mid));
        installTransform(depay, "src", std::move(decrypt));
        chain = {queue, depay, decoder, convert, resample, branch.level, branch.volume};
        addAll(m_pipeline, chain);
        linkChain(chain);
        // Each received stream gets its own mixer input; the mixer keeps the pad after linking, so
        // only this reference is dropped.
        GstPad *mixerPad = gst_element_request_pad_simple(m_mixer, "sink_%u");
        linkToPad(branch.volume, mixerPad);
        gst_object_unref(mixerPad);
    } else {
        branch.kind = TrackKind::video;
        const bool vp9 = encoding == QLatin1String("VP9");
        GstElement *depay = makeElement(vp9 ? "rtpvp9depay" : "rtpvp8depay");
        // A packet dropped by the decryption is a loss: no picture is decoded
        // from what is left until the next key frame, which is asked for.
        g_object_set(depay, "wait-for-keyframe", TRUE, "request-keyframe", TRUE, nullptr);
        branch.valve = makeElement("valve");
        GstElement *decoder = makeElement(vp9 ? "vp9dec" : "vp8dec");
        branch.video = VideoCounters::countReceived(queue, decoder);
        GstElement *convert = makeElement("videoconvert");
        GstElement *format = capsFilter(QStringLiteral("video/x-raw,format=RGBx"));
        GstElement *sink = makeFrameSink(mid);
        installTransform(depay, "sink", std::move(decrypt), TransformUnit::rtpPayload);
        chain = {queue, depay, branch.valve, decoder, convert, format, sink};
        addAll(m_pipeline, chain);
        linkChain(chain);
    }
    GstPad *queueSink = gst_element_get_static_pad(queue, "sink");
    // The connection's pad is linked only once the whole chain exists and is linked.
    gst_pad_link(pad, queueSink);
    gst_object_unref(queueSink);
    syncAll(chain);

    QPointer<QObject> target = *m_guard;
    // m_received changes only on the Qt thread. A second stream with the same key, e.g. mid "1"
    // again, first releases the older branch's pad reference.
    postToQt(target, [target, branch] {
        auto *self = static_cast<MediaEngine *>(target.data());
        const auto old = self->m_received.value(branch.mid);
        if (old.pad)
            gst_object_unref(old.pad);
        self->m_received.insert(branch.mid, branch);
        emit self->streamReceived(branch.mid, branch.kind);
    });
}

// A copy of the recorded branch, or nullopt when no stream with that key is known.
std::optional<ReceiveBranch> MediaEngine::receiveBranch(const QString &mid) const
{
    const auto it = m_received.constFind(mid);
    if (it == m_received.cend())
        return std::nullopt;
    return *it;
}

// Unknown keys are ignored. Volume is clamped to 0..10, so 12 becomes 10; disabling mutes audio,
// closes the video valve and tells the video counters the stream is not being watched.
void MediaEngine::setReceiveVolume(const QString &mid, double volume, bool enabled)
{
    const auto it = m_received.constFind(mid);
    if (it == m_received.cend())
        return;
    if (it->volume)
        g_object_set(it->volume, "volume", std::clamp(volume, 0.0, 10.0), "mute", gboolean(!enabled), nullptr);
    if (it->valve)
        g_object_set(it->valve, "drop", gboolean(!enabled), nullptr);
    if (it->video)
        it->video->setWatching(enabled);
}

// A null image when no picture is stored under that key.
QImage MediaEngine::lastFrame(const QString &mid) const
{
    return m_frames.value(mid);
}

} // namespace velmora::media

#pragma once

// The GStreamer side of one room: a pipeline holding the two webrtcbins, the
// microphone and screen capture branches, the receive branches and the one
// playback output (with the echo probe that echo cancellation listens to).
// Levels measured in the pipeline are carried to the Qt thread.

#include "data/media/room/gst_support.h"
#include "data/media/room/media_room.h"
#include "data/media/room/video_counters.h"

#include <QHash>
#include <QImage>
#include <QObject>

#include <functional>
#include <optional>

namespace velmora::media {

// Rewrites one encoded frame; returns none to drop it. Runs on a streaming thread.
using FrameTransform = std::function<std::optional<QByteArray>(QByteArrayView frame)>;

// The capture side of a published microphone.
struct MicrophoneBranch {
    GstElement *source = nullptr;
    GstElement *dsp = nullptr;
    GstElement *level = nullptr;
    GstElement *gain = nullptr;
    GstElement *mute = nullptr;
    GstElement *encoder = nullptr;
    GstElement *payloader = nullptr;
    QList<GstElement *> elements;
};

// The capture side of a shared screen (and of its sound, when asked).
struct ScreenBranch {
    GstElement *videoPayloader = nullptr;
    GstElement *soundPayloader = nullptr;
    // Lets the sent picture through to the sharer's own preview (closed at first).
    GstElement *previewValve = nullptr;
    GstElement *videoEncoder = nullptr;
    QList<GstElement *> elements;
    std::shared_ptr<VideoCounters> video; // size and frame rate of what is sent
};

// One received stream, linked when webrtcbin offers its pad.
struct ReceiveBranch {
    QString mid;
    TrackKind kind = TrackKind::audio;
    GstElement *volume = nullptr;
    GstElement *level = nullptr;
    GstElement *valve = nullptr;
    GstPad *pad = nullptr; // webrtcbin's src pad, for its statistics
    std::optional<guint> ssrc; // the stream's, from the pad's caps, to pick its statistics
    std::shared_ptr<VideoCounters> video; // frames, drops and freezes of a video stream
};

class MediaEngine : public QObject {
    Q_OBJECT
public:

    MediaEngine(const std::optional<QString> &outputDevice, QObject *parent = nullptr);
    ~MediaEngine() override;

    [[nodiscard]] GstElement *pipeline() const { return m_pipeline; }
    void start();
    void stop();

    // Builds the microphone branch and links it to `sink` (a webrtcbin sink pad).
    // Streams carry the SSRC that the offer announced for them (`ssrc`).
    MicrophoneBranch addMicrophone(const AudioCaptureOptions &options, const AudioPublishOptions &publish,
                                   GstPad *sink, guint ssrc, FrameTransform encrypt);
    // Whether the microphone's device delivers sound (its format is agreed).
    [[nodiscard]] static bool isCapturing(const MicrophoneBranch &branch);
    // Restarts the capture with other device and processing settings.
    void reconfigureMicrophone(const MicrophoneBranch &branch, const AudioCaptureOptions &options);
    // Moves what the room plays to another output (none: the default); throws when it cannot be opened.
    void setOutputDevice(const std::optional<QString> &deviceId);
    // Builds the capture of a share (with the computer's sound when `soundSsrc`
    // is given) and opens its sources, not yet linked to any connection; when
    // a step fails it throws and leaves the pipeline as it was.
    ScreenBranch addScreen(const ScreenShareCaptureOptions &options, const VideoPublishOptions &video,
                           const AudioPublishOptions &audio, guint videoSsrc, std::optional<guint> soundSsrc,
                           FrameTransform encryptVideo, FrameTransform encryptSound);
    // Links a built share to its send streams and starts it.
    void startScreen(const ScreenBranch &branch, GstPad *videoSink, GstPad *soundSink);
    void removeBranch(const QList<GstElement *> &elements);

    // Links a pad that the subscriber's webrtcbin added; any thread.
    void linkReceivedPad(GstPad *pad, FrameTransform decrypt);
    [[nodiscard]] std::optional<ReceiveBranch> receiveBranch(const QString &mid) const;
    void setReceiveVolume(const QString &mid, double volume, bool enabled);
    // The newest decoded frame of a received video stream (by its mid); null before the first.
    // The own share's picture goes by the key kLocalScreenFrames.
    [[nodiscard]] QImage lastFrame(const QString &mid) const;
    static const QString kLocalScreenFrames;
    // Opens or closes the share's preview; a closed preview costs nothing and
    // forgets its picture.
    void setScreenPreview(const ScreenBranch &branch, bool enabled);
    // The share's next picture is a key frame (one a new viewer can start from).
    void requestKeyFrame(const ScreenBranch &branch);

    // The last level measured by the element of that name (0 to 1).
    [[nodiscard]] double level(const QString &elementName) const { return m_levels.value(elementName, 0.0); }
    // Whether that element has measured anything yet (sound is flowing through it).
    [[nodiscard]] bool hasLevel(const QString &elementName) const { return m_levels.contains(elementName); }

signals:
    void streamReceived(const QString &mid, velmora::media::TrackKind kind);
    void frameReceived(const QString &mid);
    void failed(const QString &message);

private:
    // An appsink taking RGBx frames whose newest one reaches lastFrame(key)
    // and frameReceived(key) on the Qt thread.
    GstElement *makeFrameSink(const QString &key);
    void _onLevel(const QString &element, double level) { m_levels.insert(element, level); }

    GstElement *m_pipeline = nullptr;
    GstElement *m_mixer = nullptr;
    GstElement *m_speaker = nullptr;
    QString m_probeName;
    QHash<QString, double> m_levels;
    QHash<QString, ReceiveBranch> m_received; // Qt thread only
    QHash<QString, QImage> m_frames;
    QPointer<QObject> *m_guard = nullptr;
    int m_nextBranch = 0;
};

} // namespace velmora::media

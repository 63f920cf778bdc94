/*
 * Turns each call event into a short WAV resource and plays it through GStreamer on the output
 * chosen for calls. play reads the resource and builds a pipeline from appsrc through wavparse,
 * audioconvert and audioresample to the speaker sink. It pushes the whole file as one buffer and
 * starts the pipeline, which is then held until the next play, dispose or destruction stops it.
 * Arrival and departure sounds are skipped while the window set by suppressPeerSoundsBriefly
 * lasts. A failure while playing is logged at fine level and not thrown.
 */
#include "data/media/call_sounds.h"

#include "data/media/room/gst_support.h"
#include "data/media/room/platform_elements.h"

#include <QFile>

#include <gst/app/gstappsrc.h>

#include <stdexcept>

namespace velmora {

using namespace Qt::StringLiterals;

// Gives the name used in log lines; the return after the switch covers a value outside the
// enumerators.
QString callSoundName(CallSound sound)
{
    switch (sound) {
    case CallSound::selfJoin:
        return u"selfJoin"_s;
    case CallSound::selfLeave:
        return u"selfLeave"_s;
    case CallSound::peerJoin:
        return u"peerJoin"_s;
    case CallSound::peerLeave:
        return u"peerLeave"_s;
    case CallSound::micMute:
        return u"micMute"_s;
    case CallSound::micUnmute:
        return u"micUnmute"_s;
    case CallSound::deafen:
        return u"deafen"_s;
    case CallSound::undeafen:
        return u"undeafen"_s;
    case CallSound::screenShare:
        return u"screenShare"_s;
    }
    return u"selfJoin"_s;
}

// The paths are relative; play puts ":/" before them to open them from the application's
// resources.
QString callSoundAsset(CallSound sound)
{
    switch (sound) {
    case CallSound::selfJoin:
        return u"assets/sounds/self_join.wav"_s;
    case CallSound::selfLeave:
        return u"assets/sounds/self_leave.wav"_s;
    case CallSound::peerJoin:
        return u"assets/sounds/peer_join.wav"_s;
    case CallSound::peerLeave:
        return u"assets/sounds/peer_leave.wav"_s;
    case CallSound::micMute:
        return u"assets/sounds/mic_mute.wav"_s;
    case CallSound::micUnmute:
        return u"assets/sounds/mic_unmute.wav"_s;
    case CallSound::deafen:
        return u"assets/sounds/deafen.wav"_s;
    case CallSound::undeafen:
        return u"assets/sounds/undeafen.wav"_s;
    case CallSound::screenShare:
        return u"assets/sounds/screen_share.wav"_s;
    }
    return {};
}

CallSounds::CallSounds(Logger logger, OutputDevice outputDevice, QObject *parent)
    : QObject(parent), m_logger(std::move(logger)), m_outputDevice(std::move(outputDevice))
{
}

CallSounds::~CallSounds()
{
    _stopPlayer();
}

void CallSounds::play(CallSound sound)
{
    // Only peerJoin and peerLeave are muted. Example: after suppressPeerSoundsBriefly at time t, a
    // peerJoin at t+2 s is dropped and one at t+3.1 s plays.
    if ((sound == CallSound::peerJoin || sound == CallSound::peerLeave) && m_suppressPeerUntil
        && QDateTime::currentDateTimeUtc() < *m_suppressPeerUntil)
        return;
    try {
        // The file is read before the current player is stopped, so a missing resource leaves the
        // sound already playing untouched.
        QFile asset(u":/"_s + callSoundAsset(sound));
        if (!asset.open(QIODevice::ReadOnly))
            throw std::runtime_error("the sound is missing from the application");
        const QByteArray bytes = asset.readAll();
        media::ensureGstreamer();
        // One player: a new sound replaces what it was playing.
        _stopPlayer();
        GstElement *pipeline = gst_pipeline_new("call-sounds");
        GstElement *source = gst_element_factory_make("appsrc", nullptr);
        GstElement *parse = gst_element_factory_make("wavparse", nullptr);
        GstElement *convert = gst_element_factory_make("audioconvert", nullptr);
        GstElement *resample = gst_element_factory_make("audioresample", nullptr);
        // The output is asked for on every play, so a changed call output applies from the next
        // sound; with no callback the sink gets nullopt, the default output.
        GstElement *sink = media::makeSpeakerSink(m_outputDevice ? m_outputDevice() : std::nullopt);
        if (!pipeline || !source || !parse || !convert || !resample || !sink) {
            // None of these is in a bin yet, so each one that was created is released on its own.
            for (GstElement *e : {pipeline, source, parse, convert, resample, sink})
                if (e)
                    gst_object_unref(e);
            throw std::runtime_error("the sound elements are not installed");
        }
        gst_bin_add_many(GST_BIN(pipeline), source, parse, convert, resample, sink, nullptr);
        if (!gst_element_link_many(source, parse, convert, resample, sink, nullptr)) {
            // Once added, the elements belong to the bin, so releasing the pipeline releases them
            // all.
            gst_object_unref(pipeline);
            throw std::runtime_error("the sound elements do not fit together");
        }
        // The whole file goes in as one copied buffer, which appsrc takes over; ending the stream
        // right after lets the pipeline finish when the file does.
        GstBuffer *buffer = gst_buffer_new_memdup(bytes.constData(), gsize(bytes.size()));
        gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
        gst_app_src_end_of_stream(GST_APP_SRC(source));
        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
            throw std::runtime_error("the output cannot be opened");
        }
        // Kept so that the next play or dispose can stop it; a sound counts as played only when
        // its pipeline started.
        m_player = pipeline;
        m_played.append(sound);
    } catch (const std::exception &error) {
        m_logger.fine(u"call sounds: could not play "_s + callSoundName(sound) + u": "_s
                      + QString::fromUtf8(error.what()));
    }
}

void CallSounds::suppressPeerSoundsBriefly()
{
    // Each call restarts the window from now rather than extending an earlier one.
    m_suppressPeerUntil = QDateTime::currentDateTimeUtc().addMSecs(peerSuppressionMs);
}

void CallSounds::dispose()
{
    _stopPlayer();
}

void CallSounds::_stopPlayer()
{
    if (!m_player)
        return;
    // Set to NULL before the last reference goes, so the pipeline lets go of the output device.
    gst_element_set_state(m_player, GST_STATE_NULL);
    gst_object_unref(m_player);
    m_player = nullptr;
}

} // namespace velmora

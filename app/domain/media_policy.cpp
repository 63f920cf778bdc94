/*
 * Decodes the server's media policy, screen-share allowance and call verdict into immutable
 * values. Each is filled into a fresh shared Data block by a JsonReader and then held behind a
 * const pointer. MediaPolicy::fromJson drives the nesting: it hands its "audio" and "screen_share"
 * objects to the sub-decoders and passes the caller's mode order down to ScreenSharePolicy. Keys
 * that are read but not kept are still type-checked, so a wrong type anywhere fails the whole
 * decode with TypeError. The default constructors decode an empty object, so the defaults come
 * from the reader calls here.
 */
#include "domain/media_policy.h"

#include "domain/json_reader.h"

#include <QJsonDocument>

namespace velmora {

using namespace Qt::StringLiterals;

AudioPolicy AudioPolicy::fromJson(const QJsonObject &json)
{
    const JsonReader r(json, "AudioPolicy");
    auto data = std::make_shared<Data>();
    data->bitrateKbps = r.integer("bitrate_kbps"_L1, 32);
    data->echoCancellation = r.boolean("echo_cancellation"_L1, true);
    data->noiseSuppression = r.boolean("noise_suppression"_L1, true);
    data->autoGainControl = r.boolean("auto_gain_control"_L1, true);
    r.validateBoolean("rnnoise"_L1);
    data->dtx = r.boolean("dtx"_L1, true);
    data->redundancy = r.boolean("redundancy"_L1, false);
    return AudioPolicy(std::move(data));
}

ScreenShareMode ScreenShareMode::fromJson(const QString &key, const QJsonObject &json)
{
    const JsonReader r(json, "ScreenShareMode");
    auto data = std::make_shared<Data>();
    data->key = key;
    // Without a label, the mode shows its key.
    data->label = r.string("label"_L1, key);
    data->description = r.string("description"_L1);
    data->maxFps = r.integer("max_fps"_L1, 30);
    r.validateNumber("max_bitrate_kbps"_L1);
    r.validateString("content_hint"_L1);
    return ScreenShareMode(std::move(data));
}

ScreenSharePolicy ScreenSharePolicy::fromJson(const QJsonObject &json, const QStringList &modeOrder)
{
    const JsonReader r(json, "ScreenSharePolicy");
    auto data = std::make_shared<Data>();
    data->maxWidth = r.integer("max_width"_L1, 1920);
    data->maxHeight = r.integer("max_height"_L1, 1080);
    data->maxFps = r.integer("max_fps"_L1, 15);
    data->maxBitrateKbps = r.integer("max_bitrate_kbps"_L1, 1500);
    r.validateBoolean("adaptive_fps"_L1);
    // Data's own codec is empty, but every construction goes through fromJson, so the default
    // actually seen is vp9.
    data->codec = r.string("codec"_L1, u"vp9"_s);
    r.validateString("content_hint"_L1);
    data->simulcast = r.boolean("simulcast"_L1, false);
    data->maxViewers = r.integer("max_viewers"_L1, 5);
    // The JSON object model keeps members sorted by name; the server's order
    // comes from its text, when the caller read it there.
    const QJsonObject modes = r.object("modes"_L1);
    // With modeOrder ["text","video","text","gone"] and modes {slides, text, video}, the first
    // loop takes text and video, skipping the duplicate and the missing name. The second loop then
    // adds slides in name order, giving text, video, slides.
    QStringList keys;
    for (const QString &key : modeOrder) {
        if (modes.contains(key) && !keys.contains(key))
            keys.append(key);
    }
    for (auto it = modes.begin(); it != modes.end(); ++it) {
        if (!keys.contains(it.key()))
            keys.append(it.key());
    }
    // std::as_const keeps the range-for from detaching the implicitly shared list.
    for (const QString &key : std::as_const(keys)) {
        const QJsonValue value = modes.value(key);
        // Mode values that are not objects are skipped, not reported.
        if (value.isObject())
            data->modes.append(ScreenShareMode::fromJson(key, value.toObject()));
    }
    data->audioEnabled = r.boolean("audio_enabled"_L1, false);
    r.validateNumber("audio_bitrate_kbps"_L1);
    return ScreenSharePolicy(std::move(data));
}

QList<ScreenShareMode> ScreenSharePolicy::orderedModes() const
{
    QList<ScreenShareMode> out;
    // Each preferred key is searched across all modes; keys are unique after fromJson, so each one
    // adds at most one mode. For modes text, slides, video the result is video, text, slides.
    for (const QLatin1String first : {"video"_L1, "text"_L1}) {
        for (const ScreenShareMode &mode : d->modes) {
            if (mode.key() == first)
                out.append(mode);
        }
    }
    for (const ScreenShareMode &mode : d->modes) {
        if (mode.key() != "video"_L1 && mode.key() != "text"_L1)
            out.append(mode);
    }
    return out;
}

MediaPolicy MediaPolicy::fromJson(const QJsonObject &json, const QStringList &modeOrder)
{
    const JsonReader r(json, "MediaPolicy");
    auto data = std::make_shared<Data>();
    data->profile = r.string("profile"_L1, u"constrained"_s);
    // r.object gives an empty object for absent or null, so the sub-policy falls back to its
    // defaults; any other non-object value throws TypeError.
    data->audio = AudioPolicy::fromJson(r.object("audio"_L1));
    data->screenShare = ScreenSharePolicy::fromJson(r.object("screen_share"_L1), modeOrder);
    r.validateNumber("max_voice_participants"_L1);
    return MediaPolicy(std::move(data));
}

bool MediaPolicy::isConstrained() const
{
    // This is an exact, case-sensitive comparison; an absent profile reads as "constrained", so it
    // counts as constrained.
    return d->profile == "constrained"_L1;
}

ScreenShareAllowance ScreenShareAllowance::fromJson(const QJsonObject &json)
{
    const JsonReader r(json, "ScreenShareAllowance");
    auto data = std::make_shared<Data>();
    data->allowed = r.boolean("allowed"_L1, false);
    r.validateNumber("viewers"_L1);
    data->maxViewers = r.integer("max_viewers"_L1, 0);
    return ScreenShareAllowance(std::move(data));
}

ScreenShareAllowance ScreenShareAllowance::refused()
{
    // Data's initialisers already mean not allowed and zero viewers, the same as fromJson on an
    // empty object, without running a reader.
    return ScreenShareAllowance(std::make_shared<const Data>());
}

CallVerdict CallVerdict::fromJson(const QJsonObject &json)
{
    const JsonReader r(json, "CallVerdict");
    auto data = std::make_shared<Data>();
    data->rating = r.string("rating"_L1, u"unknown"_s);
    data->summary = r.string("summary"_L1);
    // Every element of causes is kept as text: 2.5 becomes "2.5", 3 becomes "3", true becomes
    // "true", null becomes "null", and lists or objects become their compact JSON.
    for (const auto &cause : r.list("causes"_L1)) {
        if (cause.isString())
            data->causes.append(cause.toString());
        else if (cause.isNull())
            data->causes.append(u"null"_s);
        else if (cause.isBool())
            data->causes.append(cause.toBool() ? u"true"_s : u"false"_s);
        else if (cause.isDouble())
            data->causes.append(QString::number(cause.toDouble()));
        else if (cause.isArray())
            data->causes.append(QString::fromUtf8(QJsonDocument(cause.toArray()).toJson(QJsonDocument::Compact)));
        else
            data->causes.append(QString::fromUtf8(QJsonDocument(cause.toObject()).toJson(QJsonDocument::Compact)));
    }
    return CallVerdict(std::move(data));
}

bool CallVerdict::isPoor() const
{
    // Only the exact text "poor" counts; an absent rating reads as "unknown".
    return d->rating == "poor"_L1;
}

} // namespace velmora

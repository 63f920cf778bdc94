/*
 * Builds the built-in media policy as nested JSON and keeps it in a file under the data folder.
 * The seed writes the file once; after that, load reads it again on each call. load falls back to
 * the built-in object when the file is missing, unreadable or not an object. Each fallback for bad
 * content is logged to stderr, while a missing file falls back without a message.
 */
#include "core/media_policy.h"

#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTextStream>

namespace devserver::mediapolicy {

QJsonObject defaults()
{
    const QJsonObject audio{{QStringLiteral("bitrate_kbps"), 32},
                            {QStringLiteral("echo_cancellation"), true},
                            {QStringLiteral("noise_suppression"), true},
                            {QStringLiteral("auto_gain_control"), true},
                            {QStringLiteral("dtx"), true},
                            {QStringLiteral("redundancy"), false}};
    // Share modes are keyed by name, and each one carries a label, a description and its own
    // frame-rate cap.
    const QJsonObject modes{
        {QStringLiteral("video"),
         QJsonObject{{QStringLiteral("label"), QStringLiteral("Smooth video")},
                     {QStringLiteral("description"), QStringLiteral("Motion stays fluid")},
                     {QStringLiteral("max_fps"), 30}}},
        {QStringLiteral("text"),
         QJsonObject{{QStringLiteral("label"), QStringLiteral("Sharp text")},
                     {QStringLiteral("description"), QStringLiteral("Small print stays readable")},
                     {QStringLiteral("max_fps"), 5}}}};
    const QJsonObject share{{QStringLiteral("max_width"), 1920},
                            {QStringLiteral("max_height"), 1080},
                            {QStringLiteral("max_fps"), 15},
                            {QStringLiteral("max_bitrate_kbps"), 1500},
                            {QStringLiteral("codec"), QStringLiteral("vp9")},
                            {QStringLiteral("simulcast"), false},
                            {QStringLiteral("max_viewers"), 5},
                            {QStringLiteral("audio_enabled"), false},
                            {QStringLiteral("modes"), modes}};
    return QJsonObject{{QStringLiteral("profile"), QStringLiteral("constrained")},
                       {QStringLiteral("max_voice_participants"), 10},
                       {QStringLiteral("audio"), audio},
                       {QStringLiteral("screen_share"), share}};
}

void writeDefaultsIfMissing(const ServerConfig &config)
{
    // An existing file is never rewritten, even if it was edited by hand or holds invalid JSON.
    if (QFile::exists(config.mediaPolicyPath()))
        return;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves no partial policy file. The failure is only reported and does not stop the
    // caller.
    QSaveFile file(config.mediaPolicyPath());
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(defaults()).toJson(QJsonDocument::Indented)) < 0 || !file.commit())
        QTextStream(stderr) << "devserver: could not write the media policy file" << Qt::endl;
}

QJsonObject load(const ServerConfig &config)
{
    QFile file(config.mediaPolicyPath());
    // A missing or unreadable file gives the defaults without a message.
    if (!file.open(QIODevice::ReadOnly))
        return defaults();
    QJsonParseError error{};
    // Only the first 1 MiB is read; a longer file is cut there and then usually fails to parse,
    // which serves the defaults.
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(1024 * 1024), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        QTextStream(stderr) << "devserver: media-policy.json is not a JSON object, serving defaults"
                            << Qt::endl;
        return defaults();
    }
    // The object is returned as written, with no check of its keys and no merge with the defaults.
    return doc.object();
}

} // namespace devserver::mediapolicy

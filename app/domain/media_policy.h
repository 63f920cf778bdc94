#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace velmora {

// Defaults for the microphone and for sending audio, chosen by the server.
class AudioPolicy {
    struct Data {
        qint64 bitrateKbps = 32;
        bool echoCancellation = true;
        bool noiseSuppression = true;
        bool autoGainControl = true;
        bool dtx = true;
        bool redundancy = false;
    };

public:
    AudioPolicy() : AudioPolicy(fromJson({})) {}
    static AudioPolicy fromJson(const QJsonObject &json);

    [[nodiscard]] qint64 bitrateKbps() const { return d->bitrateKbps; }
    [[nodiscard]] bool echoCancellation() const { return d->echoCancellation; }
    [[nodiscard]] bool noiseSuppression() const { return d->noiseSuppression; }
    [[nodiscard]] bool autoGainControl() const { return d->autoGainControl; }
    [[nodiscard]] bool dtx() const { return d->dtx; }
    [[nodiscard]] bool redundancy() const { return d->redundancy; }

private:
    explicit AudioPolicy(std::shared_ptr<const Data> data) : d(std::move(data)) {}
    std::shared_ptr<const Data> d;
};

// One named way of sharing a screen (smooth video, sharp text, ...).
class ScreenShareMode {
    struct Data {
        QString key;
        QString label;
        QString description;
        qint64 maxFps = 30;
    };

public:
    static ScreenShareMode fromJson(const QString &key, const QJsonObject &json);

    [[nodiscard]] const QString &key() const { return d->key; }
    [[nodiscard]] const QString &label() const { return d->label; }
    [[nodiscard]] const QString &description() const { return d->description; }
    [[nodiscard]] qint64 maxFps() const { return d->maxFps; }

private:
    explicit ScreenShareMode(std::shared_ptr<const Data> data) : d(std::move(data)) {}
    std::shared_ptr<const Data> d;
};

// Ceilings for a shared screen.
class ScreenSharePolicy {
    struct Data {
        qint64 maxWidth = 1920;
        qint64 maxHeight = 1080;
        qint64 maxFps = 15;
        qint64 maxBitrateKbps = 1500;
        QString codec;
        bool simulcast = false;
        qint64 maxViewers = 5;
        QList<ScreenShareMode> modes; // in the order the server sent them
        bool audioEnabled = false;
    };

public:
    ScreenSharePolicy() : ScreenSharePolicy(fromJson({})) {}
    // `modeOrder`: the member names of "modes" in the order the server wrote
    // them (see jsonMemberOrder); names it lacks follow in name order.
    static ScreenSharePolicy fromJson(const QJsonObject &json, const QStringList &modeOrder = {});

    [[nodiscard]] qint64 maxWidth() const { return d->maxWidth; }
    [[nodiscard]] qint64 maxHeight() const { return d->maxHeight; }
    [[nodiscard]] qint64 maxFps() const { return d->maxFps; }
    [[nodiscard]] qint64 maxBitrateKbps() const { return d->maxBitrateKbps; }
    [[nodiscard]] const QString &codec() const { return d->codec; }
    [[nodiscard]] bool simulcast() const { return d->simulcast; }
    [[nodiscard]] qint64 maxViewers() const { return d->maxViewers; }
    [[nodiscard]] const QList<ScreenShareMode> &modes() const { return d->modes; }
    [[nodiscard]] bool audioEnabled() const { return d->audioEnabled; }
    // "video" first, then "text", then the others in the server's order.
    [[nodiscard]] QList<ScreenShareMode> orderedModes() const;

private:
    explicit ScreenSharePolicy(std::shared_ptr<const Data> data) : d(std::move(data)) {}
    std::shared_ptr<const Data> d;
};

// What the server allows in calls, chosen to fit its upload bandwidth.
class MediaPolicy {
    struct Data {
        QString profile;
        AudioPolicy audio;
        ScreenSharePolicy screenShare;
    };

public:
    MediaPolicy() : MediaPolicy(fromJson({})) {}
    // `modeOrder`: as for ScreenSharePolicy, for "screen_share"'s "modes".
    static MediaPolicy fromJson(const QJsonObject &json, const QStringList &modeOrder = {});

    [[nodiscard]] const QString &profile() const { return d->profile; }
    [[nodiscard]] const AudioPolicy &audio() const { return d->audio; }
    [[nodiscard]] const ScreenSharePolicy &screenShare() const { return d->screenShare; }
    [[nodiscard]] bool isConstrained() const;

private:
    explicit MediaPolicy(std::shared_ptr<const Data> data) : d(std::move(data)) {}
    std::shared_ptr<const Data> d;
};

// The server's answer to a request to share a screen.
class ScreenShareAllowance {
    struct Data {
        bool allowed = false;
        qint64 maxViewers = 0;
    };

public:
    ScreenShareAllowance() : ScreenShareAllowance(fromJson({})) {}
    static ScreenShareAllowance fromJson(const QJsonObject &json);
    // The answer a 409 stands for: not allowed, no viewers.
    static ScreenShareAllowance refused();

    [[nodiscard]] bool allowed() const { return d->allowed; }
    [[nodiscard]] qint64 maxViewers() const { return d->maxViewers; }

private:
    explicit ScreenShareAllowance(std::shared_ptr<const Data> data) : d(std::move(data)) {}
    std::shared_ptr<const Data> d;
};

// The server's judgement of a finished call.
class CallVerdict {
    struct Data {
        QString rating;
        QString summary;
        QStringList causes;
    };

public:
    CallVerdict() : CallVerdict(fromJson({})) {}
    static CallVerdict fromJson(const QJsonObject &json);

    [[nodiscard]] const QString &rating() const { return d->rating; }
    [[nodiscard]] const QString &summary() const { return d->summary; }
    [[nodiscard]] const QStringList &causes() const { return d->causes; }
    [[nodiscard]] bool isPoor() const;

private:
    explicit CallVerdict(std::shared_ptr<const Data> data) : d(std::move(data)) {}
    std::shared_ptr<const Data> d;
};

} // namespace velmora

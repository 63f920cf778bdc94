#pragma once

// What the update check finds and what a download goes through.

#include <QString>

#include <optional>
#include <variant>

namespace velmora {

// A newer build that this program may install.
struct AvailableUpdate {
    QString version;               // published version text, "" when the manifest gives none
    qint64 build = 0;              // published build number
    QString url;                   // absolute download address of this platform's installer
    std::optional<QString> sha256; // expected SHA-256 as published (either letter case)

    bool operator==(const AvailableUpdate &) const = default;
};

// The outcome of one check.
struct UpdateUpToDate {
    bool operator==(const UpdateUpToDate &) const = default;
};
struct UpdateOffered {
    AvailableUpdate update;
    bool operator==(const UpdateOffered &) const = default;
};
struct UpdateCheckFailed {
    QString message; // for the user: says why
    bool operator==(const UpdateCheckFailed &) const = default;
};
using UpdateCheckOutcome = std::variant<UpdateUpToDate, UpdateOffered, UpdateCheckFailed>;

// The events of one download.
struct UpdateDownloading {
    std::optional<double> fraction; // 0.0-1.0; none while the size is unknown
    bool operator==(const UpdateDownloading &) const = default;
};
struct UpdateVerifying {
    bool operator==(const UpdateVerifying &) const = default;
};
struct UpdateReady {
    QString installer; // full path of the verified, staged installer
    bool operator==(const UpdateReady &) const = default;
};
struct UpdateFailed {
    QString message; // for the user
    bool operator==(const UpdateFailed &) const = default;
};
using UpdateProgress = std::variant<UpdateDownloading, UpdateVerifying, UpdateReady, UpdateFailed>;

// Whether a download has ended (ready or failed).
inline bool isFinal(const UpdateProgress &progress)
{
    return std::holds_alternative<UpdateReady>(progress) || std::holds_alternative<UpdateFailed>(progress);
}

} // namespace velmora

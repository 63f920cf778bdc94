#pragma once

// The staging folder of downloaded installers and the record of the one that
// was verified: what the next start installs.

#include "core/logging.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace velmora {

// The record of a verified download.
struct StagedUpdate {
    qint64 build = 0;
    QString version;   // "" when the manifest gave none
    QString installer; // full path of the installer file
    QString sha256;    // lower-case hexadecimal

    [[nodiscard]] QJsonObject toJson() const;
    // None when build, installer or sha256 is missing; TypeError for a value
    // of the wrong JSON type.
    static std::optional<StagedUpdate> fromJson(const QJsonObject &json);

    bool operator==(const StagedUpdate &) const = default;
};

// A safe file name for the installer at `address`: its last path segment with
// every character other than A-Z, a-z, 0-9, ".", "_" and "-" turned into "_";
// "update.bin" when that is empty or only dots.
QString stagedFilenameFor(const QString &address);

class UpdateStaging {
public:
    static inline const QString recordName = QStringLiteral("staged_update.json");

    // The per-user application data folder followed by "updates".
    static QString defaultDirectory();

    UpdateStaging(QString directory, Logger logger);

    [[nodiscard]] const QString &directory() const { return m_directory; }
    // Full path of `fileName` inside the folder, which is created when missing.
    // Throws std::runtime_error when it cannot be created.
    [[nodiscard]] QString pathFor(const QString &fileName) const;
    [[nodiscard]] QString recordPath() const;
    // Whether `path` names a file directly inside the folder (not the record).
    [[nodiscard]] bool holds(const QString &path) const;

    // Replaces the record, atomically. On failure logs a warning and returns
    // false with the reason in `error`.
    bool record(const StagedUpdate &staged, QString *error = nullptr) const;

    // The staged update to apply at `currentBuild`, or none; never fails.
    QCoro::Task<std::optional<StagedUpdate>> pending(qint64 currentBuild) const;

    enum class Installer { Remove, Keep };
    // Removes the record and, unless told to keep it, its installer; never fails.
    void clear(Installer installer = Installer::Remove) const;

    // With no record: removes every file directly inside the folder (old
    // installers, partial downloads); never fails.
    void sweep() const;

private:
    // The record on disk: none when absent, incomplete, or naming an installer
    // outside the folder. Throws for an unreadable file or a malformed one.
    [[nodiscard]] std::optional<StagedUpdate> readRecord() const;

    QString m_directory;
    Logger m_logger;
};

} // namespace velmora

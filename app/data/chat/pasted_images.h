#pragma once

// Pasted images become files before they upload: each in its own file in the
// "outgoing" folder of the application's data directory, deleted as soon as
// its upload ends or its owner goes. Files left by a crash are swept at start.

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>

#include <chrono>
#include <optional>

namespace velmora {

class PastedImageFiles {
public:
    // `folder`: the outgoing folder (created when the first file is written).
    explicit PastedImageFiles(QString folder);
    ~PastedImageFiles(); // deletes every file it still owns
    PastedImageFiles(const PastedImageFiles &) = delete;
    PastedImageFiles &operator=(const PastedImageFiles &) = delete;
    PastedImageFiles(PastedImageFiles &&) = delete;
    PastedImageFiles &operator=(PastedImageFiles &&) = delete;

    // "<application data>/outgoing".
    static QString defaultFolder();

    // Writes the bytes to a new file "pasted-<ms since the epoch>[-n].png" that
    // no other paste shares, readable by this user only; its path, or none.
    std::optional<QString> write(const QByteArray &png);
    [[nodiscard]] bool owns(const QString &path) const { return m_files.contains(path); }
    [[nodiscard]] qsizetype count() const { return m_files.size(); }
    // Deletes the file when this object wrote it; a file it did not write is never touched.
    void discard(const QString &path);
    void discardAll();

    // Removes pasted files older than `age` from `folder` (left by an earlier run).
    static int sweep(const QString &folder, std::chrono::hours age = std::chrono::hours(24),
                     const QDateTime &now = QDateTime::currentDateTimeUtc());

private:
    QString m_folder;
    QSet<QString> m_files;
};

} // namespace velmora

#pragma once

// Shows a saved file in the system's file manager, selected when the file
// manager can do that. Best effort: every failure is swallowed, and nothing
// waits on a file manager that does not answer.

#include "data/platform/url_opener.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace velmora {

// A program and its arguments that show `filePath` (inside `folderPath`).
struct RevealCommand {
    QString program;
    QStringList arguments;
    friend bool operator==(const RevealCommand &, const RevealCommand &) = default;
};

// On Windows: explorer.exe "/select," and the file, which opens the folder with
// the file selected. Elsewhere none (the D-Bus file manager interface serves).
std::optional<RevealCommand> revealCommand(const QString &filePath, const QString &folderPath);

class FileRevealer {
public:
    FileRevealer() = default;
    virtual ~FileRevealer() = default;
    FileRevealer(const FileRevealer &) = delete;
    FileRevealer &operator=(const FileRevealer &) = delete;
    FileRevealer(FileRevealer &&) = delete;
    FileRevealer &operator=(FileRevealer &&) = delete;

    // Completes within about `answerTimeout` whatever the file manager does.
    virtual QCoro::Task<> reveal(QString filePath) = 0;

    static inline constexpr std::chrono::milliseconds answerTimeout{2'000};

    // Linux: org.freedesktop.FileManager1.ShowItems on the session bus, falling
    // back to opening the folder; Windows: revealCommand started detached.
    static std::shared_ptr<FileRevealer> create(std::shared_ptr<UrlOpener> opener);
};

// Records the files it was asked to show (tests).
class FakeFileRevealer : public FileRevealer {
public:
    QStringList revealed;
    QCoro::Task<> reveal(QString filePath) override
    {
        revealed.append(filePath);
        co_return;
    }
};

} // namespace velmora

/*
 * Reveals a file in the system file manager, with the platform chosen at compile time. On Windows
 * an explorer.exe command is started detached. Elsewhere a ShowItems call goes over the session
 * bus, and its failure or silence opens the containing folder through the UrlOpener. revealCommand
 * builds the Windows command so that it can be checked without starting a process.
 */
#include "data/platform/file_revealer.h"

#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

namespace velmora {

using namespace Qt::StringLiterals;

std::optional<RevealCommand> revealCommand(const QString &filePath, const QString &folderPath)
{
    Q_UNUSED(folderPath);
#ifdef Q_OS_WIN
    // Explorer takes "/select," and a backslash path, so C:/tmp/a.png is passed as C:\tmp\a.png.
    return RevealCommand{u"explorer.exe"_s, {u"/select,"_s, QDir::toNativeSeparators(filePath)}};
#else
    Q_UNUSED(filePath);
    return std::nullopt;
#endif
}

namespace {

#ifdef Q_OS_WIN
class ExplorerRevealer : public FileRevealer {
public:
    QCoro::Task<> reveal(QString filePath) override
    {
        const QFileInfo file(filePath);
        if (const auto command = revealCommand(file.absoluteFilePath(), file.absolutePath()))
            QProcess::startDetached(command->program, command->arguments); // failures are ignored
        co_return;
    }
};
#else
// The freedesktop file manager interface selects the file; without a file
// manager on the bus (or one that does not answer in time) the folder opens.
class FreedesktopRevealer : public FileRevealer {
public:
    explicit FreedesktopRevealer(std::shared_ptr<UrlOpener> opener) : m_opener(std::move(opener)) {}

    QCoro::Task<> reveal(QString filePath) override
    {
        const QFileInfo file(filePath);
        const QUrl folder = QUrl::fromLocalFile(file.absolutePath());
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            openFolder(folder);
            co_return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.FileManager1"_s,
                                                           u"/org/freedesktop/FileManager1"_s,
                                                           u"org.freedesktop.FileManager1"_s, u"ShowItems"_s);
        // ShowItems takes a list of file URIs and a startup id; a fresh UUID fills the startup id.
        call << QStringList{QUrl::fromLocalFile(file.absoluteFilePath()).toString()}
             << QUuid::createUuid().toString(QUuid::WithoutBraces);
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, int(answerTimeout.count())));
        // Copied before the await so that the fallback does not read a member of a revealer that
        // may be gone by then.
        const std::shared_ptr<UrlOpener> opener = m_opener;
        // The wait allows 250 ms beyond the D-Bus timeout, so the bus's own timeout error normally
        // arrives first; an empty result means the wait itself expired.
        const auto answered = co_await qCoro(watcher, &QDBusPendingCallWatcher::finished, answerTimeout + std::chrono::milliseconds(250));
        const bool failed = !answered || watcher->isError();
        // The watcher is released on every path, whether an answer came or not.
        watcher->deleteLater();
        if (failed && opener)
            opener->openUrl(folder);
    }

private:
    void openFolder(const QUrl &folder)
    {
        if (m_opener)
            m_opener->openUrl(folder);
    }
    std::shared_ptr<UrlOpener> m_opener;
};
#endif

} // namespace

std::shared_ptr<FileRevealer> FileRevealer::create(std::shared_ptr<UrlOpener> opener)
{
#ifdef Q_OS_WIN
    Q_UNUSED(opener);
    return std::make_shared<ExplorerRevealer>();
#else
    return std::make_shared<FreedesktopRevealer>(std::move(opener));
#endif
}

} // namespace velmora

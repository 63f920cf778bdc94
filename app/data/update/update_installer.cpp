/*
 * Downloads, verifies, stages and launches installers. download keeps one Run per build in the
 * shared State, so a second request for the same build joins the first and is sent its latest
 * progress at once. run streams the installer into a .part file, compares its SHA-256 with the
 * published checksum, renames it to the installer's name and writes the staging record. Along the
 * way it emits Downloading, Verifying, and then Ready or Failed. launch hashes the staged file
 * again through stillMatches before starting it detached, with silent arguments when asked. The
 * coroutines hold the State themselves, so a download outlives the UpdateInstaller that started
 * it.
 */
#include "data/update/update_installer.h"

#include "core/task.h"
#include "data/platform/process_starter.h"
#include "data/update/sha256_file.h"
#include "data/update/staged_update.h"
#include "data/update/update_checker.h"
#include "data/update/update_http.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <map>

namespace velmora {

using namespace Qt::StringLiterals;

struct UpdateInstaller::Run {
    // The last progress emitted, replayed to listeners that join later.
    std::optional<UpdateProgress> latest;
    // Keyed by increasing ids, so listeners are told in the order they joined.
    std::map<int, Listener> listeners;
    int nextListener = 0;

    // Not inlined: GCC 12 at -O3 follows the one alternative a caller builds
    // into the copy of all the others and warns they may be uninitialised.
    Q_NEVER_INLINE void emitProgress(const UpdateProgress &progress)
    {
        latest = progress;
        // A copy: a listener may cancel its own subscription while it is told.
        const auto listenersNow = listeners;
        for (const auto &[id, listener] : listenersNow) {
            // Skips a listener that an earlier listener removed during this round.
            if (listeners.contains(id))
                listener(progress);
        }
    }
};

struct UpdateInstaller::State {
    Logger logger;
    std::shared_ptr<UpdateStaging> staging;
    std::shared_ptr<ProcessStarter> starter;
    Options options;
    UpdateHttp http;
    // Every download started in this process, by build: they outlive whoever asked.
    std::map<qint64, std::shared_ptr<Run>> runs;
};

QStringList UpdateInstaller::silentArguments()
{
#if defined(Q_OS_WIN)
    return {u"/VERYSILENT"_s, u"/SUPPRESSMSGBOXES"_s, u"/NORESTART"_s};
#else
    return {u"--silent"_s};
#endif
}

UpdateInstaller::UpdateInstaller(Logger logger, std::shared_ptr<UpdateStaging> staging,
                                 std::shared_ptr<ProcessStarter> starter, Options options)
    : m_state(std::make_shared<State>())
{
    m_state->logger = std::move(logger);
    m_state->staging = std::move(staging);
    m_state->starter = std::move(starter);
    m_state->options = options;
}

const std::shared_ptr<UpdateStaging> &UpdateInstaller::staging() const
{
    return m_state->staging;
}

std::optional<UpdateProgress> UpdateInstaller::progressOf(qint64 build) const
{
    const auto it = m_state->runs.find(build);
    if (it == m_state->runs.end())
        return std::nullopt;
    return it->second->latest;
}

Subscription UpdateInstaller::download(const AvailableUpdate &update, Listener listener)
{
    // operator[] inserts an empty slot for a new build, and that empty slot is what marks the
    // first request.
    std::shared_ptr<Run> &slot = m_state->runs[update.build];
    const bool start = !slot;
    if (start)
        slot = std::make_shared<Run>();
    const std::shared_ptr<Run> current = slot;
    // Pre-increment, so ids start at 1.
    const int id = ++current->nextListener;
    current->listeners.emplace(id, listener);
    // The subscription holds only a weak pointer, so cancelling it after the Run is gone does
    // nothing.
    Subscription subscription([weak = std::weak_ptr<Run>(current), id] {
        if (auto r = weak.lock())
            r->listeners.erase(id);
    });
    // The listener is registered before the run starts, so it sees the first progress. A joining
    // listener instead gets the latest state at once, or nothing if none has been emitted yet.
    if (start)
        spawn(run(m_state, current, update));
    else if (current->latest)
        listener(*current->latest);
    return subscription;
}

QCoro::Task<> UpdateInstaller::run(std::shared_ptr<State> state, std::shared_ptr<Run> current,
                                   AvailableUpdate update)
{
    // Without a published checksum nothing is downloaded at all.
    if (!update.sha256 || update.sha256->isEmpty()) {
        current->emitProgress(UpdateFailed{unverifiableMessage});
        co_return;
    }
    // Lower-cased because the record keeps lower-case hexadecimal.
    const QString published = update.sha256->toLower();
    QString target;
    QString partial;
    QString failure;
    try {
        target = state->staging->pathFor(stagedFilenameFor(update.url));
        // Written beside the target and moved into place only once verified, so
        // a half-written or wrong file never carries the installer's name.
        partial = target + u".%1.part"_s.arg(update.build);
        current->emitProgress(UpdateDownloading{});
        const QUrl url(update.url);
        // Checked again with this installer's own https option, which may differ from the options
        // of the checker that produced the update.
        if (!UpdateChecker::acceptsDownloadAddress(url, state->options.requireHttps))
            throw std::runtime_error(state->options.requireHttps
                                         ? "the download address is not https"
                                         : "the download address is not a web address");
        // Named, not a temporary inside the co_await: GCC 12 destroys a closure
        // passed that way twice.
        const UpdateHttp::Progress onProgress = [current](qint64 received, qint64 total) {
            // Example: 640 of 1000 bytes reports 0.64; a total below 1 reports no fraction.
            current->emitProgress(UpdateDownloading{
                total >= 1 ? std::optional<double>(double(received) / double(total)) : std::nullopt});
        };
        co_await state->http.download(url, partial, onProgress, state->options.stallTimeout,
                                      state->options.progressInterval);

        current->emitProgress(UpdateVerifying{});
        const QString computed = co_await sha256OfFileAsync(partial);
        // A file that does not match is deleted before the failure is reported, so it never gets
        // the installer's name.
        if (!sameDigest(published, computed)) {
            QFile::remove(partial);
            state->logger.severe(
                u"update: checksum mismatch, refusing. expected %1, got %2"_s.arg(published, computed));
            current->emitProgress(UpdateFailed{mismatchMessage});
            co_return;
        }
        // QFile::rename does not overwrite an existing file, so an older file with the target name
        // is removed first.
        if (QFileInfo::exists(target) && !QFile::remove(target))
            throw std::runtime_error(u"could not replace %1"_s.arg(target).toStdString());
        QFile file(partial);
        if (!file.rename(target))
            throw std::runtime_error(
                u"could not move the download into place: %1"_s.arg(file.errorString()).toStdString());
        // Cleared so that no later step removes a path that no longer holds the download.
        partial.clear();
        state->logger.info(u"update: verified %1"_s.arg(target));
        QString recordError;
        if (!state->staging->record(StagedUpdate{update.build, update.version, target, published},
                                    &recordError)) {
            // Without its record nothing would install it: that is no success.
            QFile::remove(target);
            current->emitProgress(UpdateFailed{unfinishedMessage(recordError)});
            co_return;
        }
        current->emitProgress(UpdateReady{target});
        co_return;
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    state->logger.warning(u"update: download failed: "_s + failure);
    // partial stays empty when pathFor throws, so nothing is removed in that case.
    if (!partial.isEmpty())
        QFile::remove(partial);
    current->emitProgress(UpdateFailed{unfinishedMessage(failure)});
}

QCoro::Task<bool> UpdateInstaller::stillMatches(std::shared_ptr<State> state, QString path,
                                                std::optional<QString> expectedSha256)
{
    // A missing checksum or a missing file is refused before any hashing.
    if (!expectedSha256 || expectedSha256->isEmpty()) {
        state->logger.severe(u"update: no checksum for the staged file, refusing to run it"_s);
        co_return false;
    }
    if (!QFileInfo(path).isFile()) {
        state->logger.severe(u"update: the staged file is gone, refusing to run it"_s);
        co_return false;
    }
    QString computed;
    try {
        // The hash is recomputed at launch time, so a file replaced or altered after it was
        // verified is refused.
        computed = co_await sha256OfFileAsync(path);
    } catch (const std::exception &) {
        // Unreadable now: it is not the file that was verified.
        state->logger.severe(u"update: the staged file changed on disk, refusing to run it"_s);
        co_return false;
    }
    if (!sameDigest(*expectedSha256, computed)) {
        state->logger.severe(u"update: the staged file changed on disk, refusing to run it"_s);
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> UpdateInstaller::launch(QString path, std::optional<QString> expectedSha256,
                                          bool silent) const
{
    const std::shared_ptr<State> state = m_state;
    if (!co_await stillMatches(state, path, std::move(expectedSha256)))
        co_return false;
    QString failure;
    try {
#if !defined(Q_OS_WIN)
        // Downloads arrive without the permission to run; the verified file gets it.
        QFile file(path);
        // Owner read and execute are added to the existing permissions; none are removed.
        if (!file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ReadOwner))
            throw std::runtime_error(
                u"could not make it executable: %1"_s.arg(file.errorString()).toStdString());
#endif
        // If the starter throws, the error is logged below as a failure to start; if it returns,
        // the launch counts as started.
        state->starter->startDetached(path, silent ? silentArguments() : QStringList());
        co_return true;
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    state->logger.warning(u"update: could not start the installer: "_s + failure);
    co_return false;
}

} // namespace velmora

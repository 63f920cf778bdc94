/*
 * Runs the start-up install of a staged update and builds the parts it needs. applyStagedUpdate
 * asks the staging folder for a pending record, sweeps the folder when there is none, then asks
 * the checker for the manifest's current offer. It launches the staged installer only when the
 * offered build equals the staged one and the offer carries a checksum. Any exception ends in one
 * warning and false. stagedUpdateStartFromBuild creates one UpdateStaging, which the installer
 * shares, a checker for the build's origin, and an installer whose https rule follows the
 * checker's default.
 */
#include "data/update/staged_update_start.h"

#include "data/platform/process_starter.h"
#include "data/update/package_identity.h"
#include "data/update/staged_update.h"
#include "data/update/update_checker.h"
#include "data/update/update_installer.h"

namespace velmora {

using namespace Qt::StringLiterals;

QCoro::Task<bool> applyStagedUpdate(StagedUpdateStart start)
{
    const Logger &logger = start.logger;
    QString failure;
    try {
        // Without a whole build number for the running program nothing can be compared, so nothing
        // is swept, checked or launched.
        if (!start.buildNumber)
            co_return false;
        const std::optional<StagedUpdate> staged = co_await start.staging->pending(*start.buildNumber);
        if (!staged) {
            // No pending record, so whatever is left directly in the folder is removed.
            start.staging->sweep();
            co_return false;
        }
        const std::optional<AvailableUpdate> offered = co_await start.checker->check(*start.buildNumber);
        if (!offered) {
            logger.info(u"update: no manifest to confirm the staged build against, leaving it"_s);
            co_return false;
        }
        // Example: staged 120 and manifest 120 with a checksum launches; manifest 121, or 120
        // without a checksum, falls through to the log below and leaves the record in place.
        if (offered->build == staged->build && offered->sha256 && !offered->sha256->isEmpty()) {
            logger.info(u"update: applying staged build %1"_s.arg(staged->build));
            // The checksum the origin publishes now guards the launch; the
            // record's own was checked by pending.
            if (co_await start.installer->launch(staged->installer, offered->sha256->toLower(), true)) {
#if defined(Q_OS_WIN)
                start.staging->clear();
#else
                // A script installer is opened by its interpreter after this
                // returns: the file stays until a later start sweeps it.
                start.staging->clear(UpdateStaging::Installer::Keep);
#endif
                // True only after launch succeeded and the record was cleared, so the caller can
                // quit.
                co_return true;
            }
            logger.warning(u"update: could not start the staged installer"_s);
            co_return false;
        }
        logger.info(
            u"update: the manifest names build %1, not %2 \u2014 leaving the staged one to the banner"_s
                .arg(offered->build)
                .arg(staged->build));
        co_return false;
    } catch (const std::exception &e) {
        failure = errorText(e);
    } catch (...) {
        failure = u"unknown error"_s;
    }
    logger.warning(u"update: could not apply the staged update: "_s + failure);
    co_return false;
}

StagedUpdateStart stagedUpdateStartFromBuild()
{
    StagedUpdateStart start;
    const Logger logger = start.logger;
    start.buildNumber = runningBuildNumber();
    start.staging = std::make_shared<UpdateStaging>(UpdateStaging::defaultDirectory(), logger);
    start.checker = std::make_shared<UpdateChecker>(UpdateChecker::buildOrigin(), logger);
    UpdateInstaller::Options options;
    options.requireHttps = UpdateChecker::defaultRequireHttps();
    start.installer = std::make_shared<UpdateInstaller>(logger, start.staging,
                                                        std::make_shared<SystemProcessStarter>(), options);
    return start;
}

} // namespace velmora

#pragma once

// Downloads an offered installer into the staging folder, verifies it against
// the published SHA-256, records it as staged, and starts it. An installer is
// never started unless its file still has the expected SHA-256 at that moment.

#include "core/logging.h"
#include "core/provider_container.h"
#include "data/update/update_types.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class ProcessStarter;
class UpdateStaging;

class UpdateInstaller {
public:
    static inline const QString unverifiableMessage =
        QStringLiteral("This release cannot be verified, so it will not be downloaded. Download it manually "
                       "if you trust it.");
    static inline const QString mismatchMessage =
        QStringLiteral("The downloaded file did not match the expected checksum and has been deleted. This "
                       "can mean a corrupted "
                       "download, or that the download server served something else.");
    static QString unfinishedMessage(const QString &error)
    {
        return QStringLiteral("The download did not finish: ") + error;
    }

    struct Options {
        std::chrono::milliseconds stallTimeout{60'000};
        std::chrono::milliseconds progressInterval{100};
        // Release builds download only over https.
        bool requireHttps = false;
    };

    // The arguments of an unattended install: the installer's own windows and
    // questions stay away and it does not restart the machine.
    static QStringList silentArguments();

    UpdateInstaller(Logger logger, std::shared_ptr<UpdateStaging> staging,
                    std::shared_ptr<ProcessStarter> starter, Options options);

    [[nodiscard]] const std::shared_ptr<UpdateStaging> &staging() const;

    using Listener = std::function<void(const UpdateProgress &)>;

    // The events of the download of `update`. One download per build per
    // process: a later call for the same build joins the running one, or hears
    // at once how it ended. `listener` gets the latest event first when there
    // is one. Cancelling the subscription stops the events, not the download.
    [[nodiscard]] Subscription download(const AvailableUpdate &update, Listener listener);

    // The latest event of the download of `build`, if one was started.
    [[nodiscard]] std::optional<UpdateProgress> progressOf(qint64 build) const;

    // Starts the installer at `path` when it still has `expectedSha256`;
    // silent: without its windows. True when it was started.
    QCoro::Task<bool> launch(QString path, std::optional<QString> expectedSha256, bool silent = false) const;

private:
    struct State;
    struct Run;
    static QCoro::Task<> run(std::shared_ptr<State> state, std::shared_ptr<Run> current,
                             AvailableUpdate update);
    static QCoro::Task<bool> stillMatches(std::shared_ptr<State> state, QString path,
                                          std::optional<QString> expectedSha256);

    std::shared_ptr<State> m_state;
};

} // namespace velmora

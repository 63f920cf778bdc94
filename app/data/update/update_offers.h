#pragma once

// The current offer and its download, for the whole process: the update banner
// and the options' update section are views of this.

#include "core/provider_container.h"
#include "data/update/update_types.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace velmora {

class UpdateInstaller;

// Offers found by a check made by hand, handed to whoever follows the current
// offer, so that the banner picks them up without asking the origin again.
class UpdateOfferFeed {
public:
    using Listener = std::function<void(const std::optional<AvailableUpdate> &)>;
    [[nodiscard]] Subscription listen(Listener listener);
    void publish(const std::optional<AvailableUpdate> &offer);

private:
    std::shared_ptr<std::map<int, Listener>> m_listeners = std::make_shared<std::map<int, Listener>>();
    int m_next = 0;
};

struct UpdateDownloadState {
    std::optional<AvailableUpdate> offer;   // the latest offer; none when there is nothing newer
    std::optional<UpdateProgress> progress; // of the offered build's download; none before it starts
    bool dismissed = false;                 // the banner was closed; it stays closed for this run

    bool operator==(const UpdateDownloadState &) const = default;
};

// Follows the offer: every newly offered build is downloaded once, without
// asking, unless the banner was dismissed before it was offered. Downloads
// themselves belong to the installer and run to their end whatever happens here.
class UpdateDownloadNotifier : public StateNotifier<UpdateDownloadState> {
public:
    static QString cannotStartMessage(const QString &path)
    {
        return QStringLiteral("Could not start the installer. It is at ") + path;
    }

    // `quit` ends the program once an installer has started, so that it can replace it.
    UpdateDownloadNotifier(std::shared_ptr<UpdateInstaller> installer, std::function<void()> quit);
    ~UpdateDownloadNotifier() override;
    UpdateDownloadNotifier(const UpdateDownloadNotifier &) = delete;
    UpdateDownloadNotifier &operator=(const UpdateDownloadNotifier &) = delete;
    UpdateDownloadNotifier(UpdateDownloadNotifier &&) = delete;
    UpdateDownloadNotifier &operator=(UpdateDownloadNotifier &&) = delete;

    void setOffer(std::optional<AvailableUpdate> offer);
    void dismiss();

    // Starts the ready installer with its own windows and quits. When it could
    // not be started the progress says so instead; false then.
    QCoro::Task<bool> restartNow();

private:
    void follow(const AvailableUpdate &offer);
    void startDownload(const AvailableUpdate &offer);
    void setProgress(std::optional<UpdateProgress> progress);

    std::shared_ptr<UpdateInstaller> m_installer;
    std::function<void()> m_quit;
    Subscription m_subscription;
    std::optional<qint64> m_followed;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velmora

#include "providers/update_providers.h"

#include "core/task.h"
#include "data/update/package_identity.h"
#include "providers/config_providers.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QTimer>

namespace velmora {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using OfferSink = StreamSink<std::optional<AvailableUpdate>>;

// Applies one check to the stream: an offer replaces the current one, "up to
// date" withdraws it, a failure leaves it as it was.
void publish(const UpdateCheckOutcome &outcome, const OfferSink &sink)
{
    if (const auto *offered = std::get_if<UpdateOffered>(&outcome))
        sink.add(offered->update);
    else if (std::holds_alternative<UpdateUpToDate>(outcome))
        sink.add(std::nullopt);
}

QCoro::Task<> checkPeriodically(std::shared_ptr<UpdateChecker> checker, qint64 build,
                                std::optional<QString> applicationId, std::chrono::milliseconds interval,
                                OfferSink sink, std::shared_ptr<bool> alive)
{
    UpdateCheckOutcome outcome = co_await checker->checkDetailed(applicationId, build);
    if (!*alive)
        co_return;
    publish(outcome, sink);
    for (;;) {
        // The next check waits for this one's result: checks never overlap.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(interval);
        co_await timer;
        if (!*alive)
            co_return;
        outcome = co_await checker->checkDetailed(applicationId, build);
        if (!*alive)
            co_return;
        publish(outcome, sink);
    }
}

QCoro::Task<PackageInfo> packageInfoNow()
{
    co_return runningPackageInfo();
}

} // namespace

const FutureProvider<PackageInfo> packageInfoProvider(u"packageInfoProvider"_s,
                                                      [](Ref &) { return packageInfoNow(); });

const Provider<QString> appVersionProvider(u"appVersionProvider"_s, [](Ref &ref) -> QString {
    const AsyncValue<PackageInfo> &info = ref.watch(packageInfoProvider);
    if (info.kind() != AsyncValue<PackageInfo>::Kind::Data)
        return u"unknown"_s;
    return info.value()->version + u'+' + info.value()->buildNumber;
});

const Provider<std::optional<qint64>>
    appBuildNumberProvider(u"appBuildNumberProvider"_s, [](Ref &ref) -> std::optional<qint64> {
        const AsyncValue<PackageInfo> &info = ref.watch(packageInfoProvider);
        if (info.kind() != AsyncValue<PackageInfo>::Kind::Data)
            return std::nullopt;
        return buildNumberOf(*info.value());
    });

const Provider<std::optional<QString>>
    appPackageNameProvider(u"appPackageNameProvider"_s, [](Ref &ref) -> std::optional<QString> {
        const AsyncValue<PackageInfo> &info = ref.watch(packageInfoProvider);
        if (info.kind() != AsyncValue<PackageInfo>::Kind::Data)
            return std::nullopt;
        return info.value()->packageName;
    });

const Provider<std::shared_ptr<UpdateChecker>>
    updateCheckerProvider(u"updateCheckerProvider"_s, [](Ref &ref) {
        // Rebuilt with the configuration; the origin is the build's own, not the configuration's.
        ref.watch(configProvider);
        return std::make_shared<UpdateChecker>(UpdateChecker::buildOrigin(), ref.watch(loggerProvider));
    });

const Provider<std::chrono::milliseconds> updateCheckIntervalProvider(u"updateCheckIntervalProvider"_s,
                                                                      [](Ref &) -> std::chrono::milliseconds {
                                                                          return 6h;
                                                                      });

const Provider<std::shared_ptr<UpdateOfferFeed>>
    updateOfferFeedProvider(u"updateOfferFeedProvider"_s,
                            [](Ref &) { return std::make_shared<UpdateOfferFeed>(); });

const StreamProvider<std::optional<AvailableUpdate>>
    availableUpdateProvider(u"availableUpdateProvider"_s, [](Ref &ref, const OfferSink &sink) {
        const std::optional<qint64> build = ref.watch(appBuildNumberProvider);
        const std::shared_ptr<UpdateChecker> checker = ref.watch(updateCheckerProvider);
        const std::optional<QString> applicationId = ref.watch(appPackageNameProvider);
        const std::chrono::milliseconds interval = ref.watch(updateCheckIntervalProvider);
        const std::shared_ptr<UpdateOfferFeed> feed = ref.watch(updateOfferFeedProvider);
        sink.add(std::nullopt);
        // Without a build number to compare there is nothing to ask.
        if (!build)
            return;
        auto alive = std::make_shared<bool>(true);
        auto handed = std::make_shared<Subscription>(
            feed->listen([sink, alive](const std::optional<AvailableUpdate> &offer) {
                if (*alive)
                    sink.add(offer);
            }));
        ref.onDispose([alive, handed] {
            *alive = false;
            handed->cancel();
        });
        spawn(checkPeriodically(checker, *build, applicationId, interval, sink, alive));
    });

const Provider<std::shared_ptr<UpdateStaging>>
    updateStagingProvider(u"updateStagingProvider"_s, [](Ref &ref) {
        return std::make_shared<UpdateStaging>(UpdateStaging::defaultDirectory(), ref.watch(loggerProvider));
    });

const Provider<std::shared_ptr<ProcessStarter>>
    processStarterProvider(u"processStarterProvider"_s, [](Ref &) -> std::shared_ptr<ProcessStarter> {
        return std::make_shared<SystemProcessStarter>();
    });

const Provider<std::shared_ptr<UpdateInstaller>>
    updateInstallerProvider(u"updateInstallerProvider"_s, [](Ref &ref) {
        UpdateInstaller::Options options;
        options.requireHttps = UpdateChecker::defaultRequireHttps();
        return std::make_shared<UpdateInstaller>(ref.watch(loggerProvider), ref.watch(updateStagingProvider),
                                                 ref.watch(processStarterProvider), options);
    });

const Provider<std::function<void()>>
    applicationQuitProvider(u"applicationQuitProvider"_s, [](Ref &) -> std::function<void()> {
        return [] {
            // Queued: the caller finishes its step first.
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
        };
    });

const NotifierProvider<UpdateDownloadNotifier>
    updateDownloadProvider(u"updateDownloadProvider"_s, [](Ref &ref) {
        auto notifier = std::make_unique<UpdateDownloadNotifier>(ref.watch(updateInstallerProvider),
                                                                 ref.watch(applicationQuitProvider));
        // Listened to, not watched: a new offer changes what is followed, it does
        // not make a new notifier (which would forget the dismissal).
        UpdateDownloadNotifier *raw = notifier.get();
        auto offers = std::make_shared<Subscription>(ref.container().listen(
            availableUpdateProvider, [raw](const AsyncValue<std::optional<AvailableUpdate>> &value) {
                if (value.kind() == AsyncValue<std::optional<AvailableUpdate>>::Kind::Data)
                    raw->setOffer(*value.value());
            }));
        ref.onDispose([offers] { offers->cancel(); });
        const AsyncValue<std::optional<AvailableUpdate>> &now = ref.read(availableUpdateProvider);
        if (now.kind() == AsyncValue<std::optional<AvailableUpdate>>::Kind::Data)
            raw->setOffer(*now.value());
        return notifier;
    });

} // namespace velmora

#pragma once

// The providers of updates: the running program's identity, the check, the
// current offer, the installer and the download that follows the offer.

#include "core/provider_container.h"
#include "data/platform/package_info.h"
#include "data/platform/process_starter.h"
#include "data/platform/url_opener.h"
#include "data/update/staged_update.h"
#include "data/update/update_checker.h"
#include "data/update/update_installer.h"
#include "data/update/update_offers.h"
#include "data/update/update_types.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// The platform's package information of the running executable, loaded once.
extern const FutureProvider<PackageInfo> packageInfoProvider;
// "{version}+{build number}", or "unknown" while loading or when it failed.
extern const Provider<QString> appVersionProvider;
// None while loading, when it failed, or when it is not a whole number.
extern const Provider<std::optional<qint64>> appBuildNumberProvider;
// The application identifier (internal name); none while loading or when it failed.
extern const Provider<std::optional<QString>> appPackageNameProvider;

extern const Provider<std::shared_ptr<UpdateChecker>> updateCheckerProvider;
// Time between the periodic checks (6 hours; tests shorten it).
extern const Provider<std::chrono::milliseconds> updateCheckIntervalProvider;
// Offers of checks made by hand, for availableUpdateProvider.
extern const Provider<std::shared_ptr<UpdateOfferFeed>> updateOfferFeedProvider;
// The current offer: checked at once, then every 6 hours; none when there is
// nothing newer. A failed check keeps the previous offer; only an answer that
// this build is the latest withdraws it.
extern const StreamProvider<std::optional<AvailableUpdate>> availableUpdateProvider;

extern const Provider<std::shared_ptr<UpdateStaging>> updateStagingProvider;
extern const Provider<std::shared_ptr<ProcessStarter>> processStarterProvider;
extern const Provider<std::shared_ptr<UpdateInstaller>> updateInstallerProvider;
// Ends the program (after an installer started); tests replace it.
extern const Provider<std::function<void()>> applicationQuitProvider;
// The offer, its download and whether the banner was dismissed, for the whole run.
extern const NotifierProvider<UpdateDownloadNotifier> updateDownloadProvider;


} // namespace velmora

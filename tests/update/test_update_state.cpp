// The update banner and the options' update section, driven through their
// state classes with the real providers, against a small local origin.

#include "await_task.h"
#include "core/provider_container.h"
#include "features/update/update_banner_state.h"
#include "features/update/update_section_state.h"
#include "log_capture.h"
#include "providers/chat_providers.h"
#include "providers/update_providers.h"
#include "test_registry.h"
#include "update_test_support.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// A progress as one cell of a test table (a plain struct: no ordering asked of it).
struct ProgressCell {
    // Optional so a row can stand for an offer with no download started yet.
    std::optional<velmora::UpdateProgress> progress;
};

// Served at the installer route. Manifests publish a checksum of these bytes, so verification
// passes unless a test publishes another value.
const QByteArray installerBytes = "#!/bin/sh\n# the installer of 0.8.5\nexit 0\n";

} // namespace

// Lets QTest::addColumn and QFETCH carry ProgressCell values through the test table.
Q_DECLARE_METATYPE(ProgressCell)

class TestUpdateState : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    // Serves canned replies per path and counts requests. Tests use the counts to prove what was
    // fetched, and how many times.
    std::unique_ptr<LocalOrigin> m_origin;
    // Shared with the container's override, so the test reads back the starts the banner made and
    // can set failure to make the next start fail.
    std::shared_ptr<RecordingStarter> m_starter;
    // Shared the same way. Tests read opened and set answer to false to make opening fail.
    std::shared_ptr<RecordingOpener> m_opener;
    // Counted by the overridden quit action in place of a real exit; reset in init.
    int m_quits = 0;
    std::unique_ptr<Container> m_container;
    // Held for the whole test and cancelled in cleanup before the container is destroyed.
    Subscription m_follow;

    // Builds the container with the providers the update features read. It fixes the package
    // version at 0.8.4 with the given build, points the checker at the local origin without HTTPS,
    // and stages into the temporary directory. The default six-hour interval keeps periodic checks
    // from running again during a test.
    void makeContainer(const QString &buildNumber = QStringLiteral("1376"),
                       std::chrono::milliseconds interval = std::chrono::hours(6))
    {
        UpdateChecker::Options options;
        options.platformKey = QStringLiteral("linux-x64");
        options.publicKey.clear();
        options.requireHttps = false;
        const QString origin = m_origin->origin();
        // This is the folder where the tests later look for v.run and staged_update.json.
        auto staging = std::make_shared<UpdateStaging>(m_tmp->path() + "/updates", Logger());
        m_container = std::make_unique<Container>(std::vector<Override>{
            packageInfoProvider.overrideWith([buildNumber](Ref &) -> QCoro::Task<PackageInfo> {
                // The build number is a string, so a non-numeric build such as "local" can be
                // tested.
                co_return PackageInfo{QStringLiteral("0.8.4"), buildNumber, QStringLiteral("velmora")};
            }),
            updateCheckerProvider.overrideWith([origin, options](Ref &) {
                return std::make_shared<UpdateChecker>(origin, Logger(), options);
            }),
            updateCheckIntervalProvider.overrideWithValue(interval),
            updateStagingProvider.overrideWithValue(staging),
            processStarterProvider.overrideWithValue(std::shared_ptr<ProcessStarter>(m_starter)),
            urlOpenerProvider.overrideWithValue(std::shared_ptr<UrlOpener>(m_opener)),
            applicationQuitProvider.overrideWithValue([this] { ++m_quits; }),
        });
    }

    // Routes a manifest offering the build, with a linux-x64 entry pointing at file on the same
    // origin, and serves installerBytes there. An empty sha256 publishes a release without a
    // checksum.
    void publish(double build, const QString &version, const QString &sha256,
                 const QByteArray &file = "/v.run")
    {
        m_origin->route(
            "/manifest.json",
            CannedReply{200, manifestBytes(build, version,
                                           linuxEntry(m_origin->origin() + QLatin1String(file), sha256))});
        m_origin->route(file, CannedReply{200, installerBytes, "application/octet-stream"});
    }

    // What start-up does after the first frame: follow the offer for the whole run.
    void followUpdates()
    {
        // The callback ignores every state; holding the subscription is what keeps the download
        // provider followed.
        m_follow = m_container->listen(updateDownloadProvider, [](const UpdateDownloadState &) {});
    }

    static QString readyText(const QString &version)
    {
        return QStringLiteral("Version %1 will install the next time you start Velmora.").arg(version);
    }

private slots:
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        m_origin = std::make_unique<LocalOrigin>();
        m_starter = std::make_shared<RecordingStarter>();
        m_opener = std::make_shared<RecordingOpener>();
        m_quits = 0;
    }
    // The subscription is cancelled while the container it listens to still exists.
    void cleanup()
    {
        m_follow.cancel();
        m_container.reset();
    }

    // Each row maps a progress value to the banner's status line for a fixed offer of 0.8.5.
    void statusTexts_data()
    {
        QTest::addColumn<ProgressCell>("progress");
        QTest::addColumn<QString>("text");
        QTest::newRow("offered, nothing started") << ProgressCell{} << "Version 0.8.5 is available.";
        QTest::newRow("size unknown") << ProgressCell{UpdateDownloading{}} << "Downloading\u2026";
        // 0.456 × 100 = 45.6, shown as 46: the percentage is rounded to the nearest whole number.
        QTest::newRow("0.456 is 46%") << ProgressCell{UpdateDownloading{0.456}} << "Downloading 46%";
        // 0.004 × 100 = 0.4, shown as 0, so small fractions are not rounded up.
        QTest::newRow("0.004 is 0%") << ProgressCell{UpdateDownloading{0.004}} << "Downloading 0%";
        QTest::newRow("done") << ProgressCell{UpdateDownloading{1.0}} << "Downloading 100%";
        QTest::newRow("verifying") << ProgressCell{UpdateVerifying{}} << "Checking the download\u2026";
        QTest::newRow("ready") << ProgressCell{UpdateReady{"/x/v.run"}} << readyText("0.8.5");
        QTest::newRow("failed") << ProgressCell{UpdateFailed{"It broke."}} << "It broke.";
    }
    void statusTexts()
    {
        QFETCH(ProgressCell, progress);
        QFETCH(QString, text);
        const AvailableUpdate offer{QStringLiteral("0.8.5"), 1377, QStringLiteral("https://x.org/v.run"),
                                    "ab"};
        QCOMPARE(UpdateBannerState::statusFor(offer, progress.progress), text);
    }

    void noOfferTakesNoSpace()
    {
        // The manifest offers 1376, the same build as installed, so there is no offer.
        publish(1376, "0.8.4", sha256Hex(installerBytes));
        makeContainer();
        followUpdates();
        UpdateBannerState banner;
        banner.attach(*m_container);
        QTRY_COMPARE(m_origin->count("/manifest.json"), 1);
        // Gives the check's result time to reach the banner before confirming it stayed hidden.
        QTest::qWait(50);
        QVERIFY(!banner.shown());
        QCOMPARE(banner.statusText(), QString());
        QCOMPARE(banner.actionLabel(), QString());
        QVERIFY(!banner.progressVisible());
    }

    // An offer downloads by itself, then offers "Restart now", which starts the
    // installer with its windows and quits.
    void offerDownloadsThenRestartNow()
    {
        // The manifest checksum is upper-case, so verification must ignore letter case to reach
        // the ready state.
        publish(1377, "0.8.5", sha256Hex(installerBytes).toUpper());
        makeContainer();
        followUpdates();
        UpdateBannerState banner;
        banner.attach(*m_container);
        QStringList seen;
        // Records each distinct status in order, so the test can show that the verifying state
        // appeared on the way to ready.
        connect(&banner, &UpdateBannerState::changed, this, [&] {
            if (seen.isEmpty() || seen.last() != banner.statusText())
                seen << banner.statusText();
        });
        QTRY_COMPARE_WITH_TIMEOUT(banner.statusText(), readyText("0.8.5"), 20000);
        QVERIFY(banner.shown());
        QVERIFY(!banner.statusIsError());
        QVERIFY(!banner.progressVisible());
        QCOMPARE(banner.actionLabel(), UpdateBannerState::restartLabel);
        QCOMPARE(banner.dismissTooltip(), QStringLiteral("Dismiss"));
        QVERIFY2(seen.contains("Checking the download\u2026"), qPrintable(seen.join(" | ")));
        // One request for the installer: the whole flow downloads it exactly once.
        QCOMPARE(m_origin->count("/v.run"), 1);
        const QString installer = m_tmp->path() + "/updates/v.run";
        QVERIFY(QFile::exists(m_tmp->path() + "/updates/staged_update.json"));

        QVERIFY(await(banner.restartNowAsync()));
        QCOMPARE(m_starter->starts.size(), 1);
        QCOMPARE(m_starter->starts[0].program, installer);
        // The installer is started with no arguments, and quitting happens once.
        QCOMPARE(m_starter->starts[0].arguments, QStringList());
        QCOMPARE(m_quits, 1);
    }

    void installerThatCannotStartSaysWhereItIs()
    {
        publish(1377, "0.8.5", sha256Hex(installerBytes));
        makeContainer();
        followUpdates();
        UpdateBannerState banner;
        banner.attach(*m_container);
        QTRY_COMPARE_WITH_TIMEOUT(banner.actionLabel(), UpdateBannerState::restartLabel, 20000);
        // The failure is set only after the ready state, so it affects just the restart.
        m_starter->failure = QStringLiteral("denied");
        QVERIFY(!await(banner.restartNowAsync()));
        // The error names the staged path, so the installer can still be run by hand; no quit
        // happens.
        QCOMPARE(banner.statusText(), QStringLiteral("Could not start the installer. It is at ") +
                                          m_tmp->path() + "/updates/v.run");
        QVERIFY(banner.statusIsError());
        QCOMPARE(m_quits, 0);
    }

    // A release without a checksum: the refusal, and the way to the browser.
    void uncheckedReleaseOffersTheBrowser()
    {
        // An empty checksum makes the release unverifiable. It is refused without fetching the
        // installer, and the browser is offered instead.
        publish(1377, "0.8.5", QString());
        makeContainer();
        followUpdates();
        UpdateBannerState banner;
        banner.attach(*m_container);
        QTRY_COMPARE_WITH_TIMEOUT(banner.statusText(), UpdateInstaller::unverifiableMessage, 20000);
        QVERIFY(banner.statusIsError());
        QCOMPARE(banner.actionLabel(), UpdateBannerState::openInBrowserLabel);
        QCOMPARE(m_origin->count("/v.run"), 0);
        QSignalSpy messages(&banner, &UpdateBannerState::messageRequested);
        // With the browser label shown, runAction opens the download address and posts no message.
        banner.runAction();
        QCOMPARE(m_opener->opened, QList<QUrl>{QUrl(m_origin->origin() + "/v.run")});
        QCOMPARE(messages.size(), 0);

        m_opener->answer = false;
        banner.openInBrowser();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0][0].toString(),
                 "Could not open the browser. The address is " + m_origin->origin() + "/v.run");
        // The message's second argument is 10000.
        QCOMPARE(messages[0][1].toInt(), 10000);
    }

    // Only web pages reach the browser, whatever an offer names.
    void browserOpensOnlyWebAddresses()
    {
        // The manifest offers nothing newer; offers are then published straight into the feed.
        publish(1376, "0.8.4", QString());
        makeContainer();
        followUpdates();
        UpdateBannerState banner;
        banner.attach(*m_container);
        QTRY_COMPARE(m_origin->count("/manifest.json"), 1);
        QSignalSpy messages(&banner, &UpdateBannerState::messageRequested);
        for (const QString &address :
             {QStringLiteral("file:///home/user/.ssh/id_rsa"), QStringLiteral("javascript:alert(1)"),
              QStringLiteral("smb://host/share/setup.exe"), QStringLiteral("not an address at all")}) {
            // Each address is offered in turn. The banner still shows the browser action, but
            // opening reports failure naming the address, and the opener is never called.
            m_container->read(updateOfferFeedProvider)
                ->publish(AvailableUpdate{"0.9.0", 1400, address, std::nullopt});
            QTRY_COMPARE(banner.actionLabel(), UpdateBannerState::openInBrowserLabel);
            banner.openInBrowser();
            QCOMPARE(messages.last()[0].toString(), "Could not open the browser. The address is " + address);
            // Clearing the offer lets the next publish register as a change for the wait above.
            m_container->read(updateOfferFeedProvider)->publish(std::nullopt);
        }
        QCOMPARE(m_opener->opened, QList<QUrl>());
    }

    // After "Dismiss" a newer offer shows nothing and is not downloaded; the
    // download already running completes and is staged.
    void dismissThenNewerOffer()
    {
        // The test expects this download, for 512 × 1024 = 524288 bytes, to be still running when
        // dismissed and to be staged afterwards.
        QByteArray slowBody(512 * 1024, 'x');
        m_origin->route(
            "/manifest.json",
            CannedReply{200, manifestBytes(1377, "0.8.5",
                                           linuxEntry(m_origin->origin() + "/a.run", sha256Hex(slowBody)))});
        m_origin->route("/a.run", CannedReply{200, slowBody, "application/octet-stream"});
        makeContainer();
        followUpdates();
        UpdateBannerState banner;
        banner.attach(*m_container);
        QTRY_VERIFY_WITH_TIMEOUT(banner.shown(), 20000);
        banner.dismiss();
        QVERIFY(!banner.shown());
        QCOMPARE(banner.statusText(), QString());
        m_container->read(updateOfferFeedProvider)
            ->publish(AvailableUpdate{"0.9.0", 1400, m_origin->origin() + "/b.run", sha256Hex("b")});
        // Waits for the record of a.run, the download that was already running.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_tmp->path() + "/updates/staged_update.json"), 20000);
        QTest::qWait(100);
        QVERIFY(!banner.shown());
        QCOMPARE(m_origin->count("/b.run"), 0);
        QCOMPARE(m_origin->count("/a.run"), 1);
        // Dismissed for the rest of the run: a new banner stays hidden too.
        UpdateBannerState another;
        another.attach(*m_container);
        QVERIFY(!another.shown());
    }

    // A failed periodic check keeps the offer; only "up to date" withdraws it.
    void failedRecheckKeepsTheOffer()
    {
        publish(1377, "0.8.5", sha256Hex(installerBytes));
        // A 150 ms interval makes periodic checks repeat quickly enough to be counted.
        makeContainer(QStringLiteral("1376"), 150ms);
        followUpdates();
        UpdateBannerState banner;
        banner.attach(*m_container);
        QTRY_COMPARE_WITH_TIMEOUT(banner.statusText(), readyText("0.8.5"), 20000);
        // Waiting for at least two more checks ensures the failure was seen more than once before
        // the banner is checked.
        m_origin->route("/manifest.json", CannedReply{500, "down"});
        const int before = m_origin->count("/manifest.json");
        QTRY_VERIFY_WITH_TIMEOUT(m_origin->count("/manifest.json") >= before + 2, 10000);
        QVERIFY(banner.shown());
        QCOMPARE(banner.actionLabel(), UpdateBannerState::restartLabel);
        m_origin->remove("/manifest.json"); // 404: still a failure
        const int later = m_origin->count("/manifest.json");
        QTRY_VERIFY_WITH_TIMEOUT(m_origin->count("/manifest.json") >= later + 2, 10000);
        QVERIFY(banner.shown());
        // An up-to-date manifest withdraws the offer even though it lists no platform entry.
        m_origin->route("/manifest.json", CannedReply{200, manifestBytes(1376, "0.8.4", {})});
        QTRY_VERIFY_WITH_TIMEOUT(!banner.shown(), 10000);
        // Across all the rechecks, the installer was fetched only once.
        QCOMPARE(m_origin->count("/v.run"), 1);
    }

    // A check by hand hands its offer to the banner at once; checking again
    // does not download the same build a second time.
    void manualCheckHandsTheOfferToTheBanner()
    {
        m_origin->route("/manifest.json", CannedReply{200, manifestBytes(1376, "0.8.4", {})});
        makeContainer();
        followUpdates();
        UpdateBannerState banner;
        banner.attach(*m_container);
        UpdateSectionState section;
        section.attach(*m_container);
        // The version line joins the package version and the build number with a plus sign.
        QCOMPARE(section.versionLine(), QStringLiteral("Version 0.8.4+1376"));
        QCOMPARE(section.heading(), QStringLiteral("Updates"));
        QCOMPARE(section.checkLabel(), QStringLiteral("Check for updates"));
        // This first request is the automatic check started by following updates.
        QTRY_COMPARE(m_origin->count("/manifest.json"), 1);

        // The second manifest request, made by the section.
        await(section.checkForUpdatesAsync());
        QCOMPARE(section.outcome(), UpdateSectionState::Outcome::UpToDate);
        QCOMPARE(section.outcomeText(), QStringLiteral("This is the latest published version."));
        QVERIFY(!banner.shown());

        publish(1377, "0.8.5", sha256Hex(installerBytes));
        QSignalSpy shown(&section, &UpdateSectionState::outcomeShown);
        bool sawBusy = false;
        connect(&section, &UpdateSectionState::changed, this, [&] { sawBusy = sawBusy || section.busy(); });
        // The third request. sawBusy shows the section reported busy while it checked.
        await(section.checkForUpdatesAsync());
        QVERIFY(sawBusy);
        QVERIFY(!section.busy());
        QCOMPARE(shown.size(), 1);
        const QString available = QStringLiteral("Version 0.8.5 is available. It is downloading now \u2014 "
                                                 "the notice at the top of the window will offer "
                                                 "to install it.");
        QCOMPARE(section.outcome(), UpdateSectionState::Outcome::Offered);
        QCOMPARE(section.outcomeText(), available);
        QVERIFY(banner.shown());
        QTRY_COMPARE_WITH_TIMEOUT(banner.statusText(), readyText("0.8.5"), 20000);
        // The periodic check has not run again: the offer came from the section.
        QCOMPARE(m_origin->count("/manifest.json"), 3);

        // A fourth check sees the same build. The text repeats, but v.run is still fetched only
        // once.
        await(section.checkForUpdatesAsync());
        QCOMPARE(section.outcomeText(), available);
        QTest::qWait(100);
        QCOMPARE(m_origin->count("/v.run"), 1);
        QCOMPARE(banner.statusText(), readyText("0.8.5"));
    }

    // Sign out and in again builds new banners: they show the same download,
    // and no second writer starts on the same file.
    void newBannersJoinTheSameDownload()
    {
        publish(1377, "0.8.5", sha256Hex(installerBytes));
        makeContainer();
        followUpdates();
        {
            // The first banner is destroyed once it shows the offer, in the middle of the
            // download.
            UpdateBannerState first;
            first.attach(*m_container);
            QTRY_VERIFY_WITH_TIMEOUT(first.shown(), 20000);
        }
        UpdateBannerState second;
        second.attach(*m_container);
        QTRY_COMPARE_WITH_TIMEOUT(second.statusText(), readyText("0.8.5"), 20000);
        UpdateBannerState third;
        third.attach(*m_container);
        // The third banner shows the ready text at once, without waiting.
        QCOMPARE(third.statusText(), readyText("0.8.5"));
        QCOMPARE(m_origin->count("/v.run"), 1);
    }

    void unknownBuildChecksNothing()
    {
        publish(1377, "0.8.5", sha256Hex(installerBytes));
        // A build of "local" cannot be compared with published builds.
        makeContainer(QStringLiteral("local"));
        followUpdates();
        UpdateBannerState banner;
        banner.attach(*m_container);
        UpdateSectionState section;
        section.attach(*m_container);
        QCOMPARE(section.versionLine(), QStringLiteral("Version 0.8.4+local"));
        await(section.checkForUpdatesAsync());
        QCOMPARE(section.outcome(), UpdateSectionState::Outcome::Failed);
        QCOMPARE(section.outcomeText(), UpdateSectionState::unknownBuildMessage);
        QTest::qWait(100);
        QVERIFY(!banner.shown());
        // No request of any kind reached the origin, neither automatic nor by hand.
        QCOMPARE(m_origin->total(), 0);
    }

    void sectionShowsFailures()
    {
        m_origin->route("/manifest.json", CannedReply{503, "busy"});
        makeContainer();
        UpdateSectionState section;
        section.attach(*m_container);
        await(section.checkForUpdatesAsync());
        QCOMPARE(section.outcome(), UpdateSectionState::Outcome::Failed);
        // The HTTP status code appears in the failure text.
        QCOMPARE(section.outcomeText(), QStringLiteral("The update service answered 503."));
    }

    void versionOfAnUnreadablePackage()
    {
        // Only package info is overridden; the other providers keep their defaults.
        m_container = std::make_unique<Container>(std::vector<Override>{
            packageInfoProvider.overrideWith([](Ref &) -> QCoro::Task<PackageInfo> {
                throw std::runtime_error("no version resource");
                // This co_return never runs, but it makes the lambda a coroutine, so the exception
                // is raised when the task runs instead of when the lambda is called.
                co_return PackageInfo{};
            }),
        });
        UpdateSectionState section;
        section.attach(*m_container);
        QTRY_COMPARE(section.versionLine(), QStringLiteral("Version unknown"));
        // When package info fails, the build number and package name providers read as empty.
        QCOMPARE(m_container->read(appBuildNumberProvider), std::nullopt);
        QCOMPARE(m_container->read(appPackageNameProvider), std::nullopt);
    }
};

VELMORA_TEST(TestUpdateState)
#include "test_update_state.moc"

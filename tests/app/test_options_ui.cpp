// The update banner at the top of the signed-in window and the options
// dialog, in a real window against the dev server and a small local update
// origin: what they show (and what reaches the accessibility tree), that
// their controls reach the state, and what is kept in the preference store.

#include "await_task.h"
#include "data/platform/memory_preference_store.h"
#include "dev_server_fixture.h"
#include "fake_credential_store.h"
#include "providers/chat_providers.h"
#include "providers/theme_providers.h"
#include "providers/update_providers.h"
#include "providers/voice_providers.h"
#include "quick_items.h"
#include "test_registry.h"
#include "ui_support.h"
#include "update_test_support.h"

#include <QAccessible>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray installerBytes = "#!/bin/sh\n# the installer of a newer build\nexit 0\n";

// Every name, value and description that assistive technology finds under the window.
QStringList accessibleTexts(QQuickWindow &window)
{
    QStringList texts;
    std::function<void(QAccessibleInterface *, int)> collect = [&](QAccessibleInterface *iface, int depth) {
        if (!iface || depth > 80)
            return;
        if (!iface->state().invisible)
            for (QAccessible::Text kind : {QAccessible::Name, QAccessible::Value, QAccessible::Description})
                if (const QString t = iface->text(kind); !t.isEmpty())
                    texts.append(t);
        for (int i = 0; i < iface->childCount(); ++i)
            collect(iface->child(i), depth + 1);
    };
    collect(QAccessible::queryAccessibleInterface(&window), 0);
    return texts;
}

QString textOf(QQuickItem *item)
{
    return item ? item->property("text").toString() : QString();
}

// Whether the item lies wholly inside the flickable's viewport.
bool inView(QQuickItem *flick, QQuickItem *item)
{
    const QRectF r = item->mapRectToItem(flick, QRectF(0, 0, item->width(), item->height()));
    return r.top() >= -0.5 && r.bottom() <= flick->height() + 0.5;
}

// Turns the mouse wheel over the flickable until the item is in view, as a person scrolls.
bool scrollIntoView(QQuickWindow &window, QQuickItem *flick, QQuickItem *item)
{
    for (int i = 0; i < 80 && !inView(flick, item); ++i) {
        const QRectF r = item->mapRectToItem(flick, QRectF(0, 0, item->width(), item->height()));
        const QPointF at = flick->mapToScene(QPointF(flick->width() / 2, flick->height() / 2));
        QWheelEvent wheel(at, window.mapToGlobal(at), QPoint(), QPoint(0, r.top() < 0 ? 120 : -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // Notches a person's distance apart in time, so none is taken for part of a fling.
        static quint64 clock = 1'000'000;
        clock += 250;
        wheel.setTimestamp(clock);
        QGuiApplication::sendEvent(&window, &wheel);
        QTest::qWait(60);
    }
    QTest::qWait(300);
    if (!inView(flick, item))
        qWarning() << "not in view:"
                   << item->mapRectToItem(flick, QRectF(0, 0, item->width(), item->height())) << "flickable"
                   << flick->size() << "contentY" << flick->property("contentY") << "contentHeight"
                   << flick->property("contentHeight");
    return inView(flick, item);
}

// The signed-in window with a memory preference store and an update origin of the test's own.
struct OptionsApp {
    std::shared_ptr<FakeCredentialStore> credentials = std::make_shared<FakeCredentialStore>();
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<RecordingStarter> starter = std::make_shared<RecordingStarter>();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    int quits = 0;
    std::unique_ptr<MountedApp> app;

    OptionsApp(const DevServerFixture &server, const QString &updateOrigin, const QString &stagingFolder)
    {
        UpdateChecker::Options checks;
        checks.platformKey = QStringLiteral("linux-x64");
        checks.publicKey.clear();
        checks.requireHttps = false;
        auto staging = std::make_shared<UpdateStaging>(stagingFolder, Logger());
        app = std::make_unique<MountedApp>(
            AppConfig(server.origin().toString(), true),
            std::vector<Override>{
                credentialStoreProvider.overrideWithValue(
                    std::static_pointer_cast<CredentialStore>(credentials)),
                preferenceStoreProvider.overrideWithValue(
                    std::static_pointer_cast<PreferenceStore>(preferences)),
                systemAppearanceProvider.overrideWithValue(
                    std::shared_ptr<SystemAppearance>(std::make_shared<FixedAppearance>(false))),
                packageInfoProvider.overrideWith([](Ref &) -> QCoro::Task<PackageInfo> {
                    co_return PackageInfo{QStringLiteral("0.8.4"), QStringLiteral("1376"),
                                          QStringLiteral("velmora")};
                }),
                updateCheckerProvider.overrideWith([updateOrigin, checks](Ref &) {
                    return std::make_shared<UpdateChecker>(updateOrigin, Logger(), checks);
                }),
                updateStagingProvider.overrideWithValue(staging),
                processStarterProvider.overrideWithValue(std::static_pointer_cast<ProcessStarter>(starter)),
                urlOpenerProvider.overrideWithValue(std::static_pointer_cast<UrlOpener>(opener)),
                applicationQuitProvider.overrideWithValue([this] { ++quits; }),
            });
        auto &session = app->container().notifier(currentUserProvider);
        (void)QTest::qWaitFor([&] { return !session.state().isLoading(); }, 15000);
        await(session.signIn(server.ownerUsername(), server.ownerPassword()));
    }
    QQuickItem *item(const QString &name) const { return app->find(name); }
    bool shown(const QString &name) const
    {
        QQuickItem *i = item(name);
        return i && i->isVisible();
    }
    QQuickWindow &window() { return app->view(); }
};

} // namespace

class TestOptionsUi : public QObject {
    Q_OBJECT

    DevServerFixture m_server;

    // Publishes build 1377 ("0.8.5"); without a checksum when `sha256` is null.
    static void publish(LocalOrigin &origin, const QString &sha256)
    {
        origin.route(
            "/manifest.json",
            CannedReply{200, manifestBytes(1377, QStringLiteral("0.8.5"),
                                           linuxEntry(origin.origin() + QStringLiteral("/v.run"), sha256))});
        origin.route("/v.run", CannedReply{200, installerBytes, "application/octet-stream"});
    }

private slots:
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.errorString())); }

    void theUpdateBanner_data()
    {
        QTest::addColumn<QString>("sha256");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("screenshot");
        QTest::newRow("downloaded and ready")
            << sha256Hex(installerBytes)
            << QStringLiteral("Version 0.8.5 will install the next time you start Velmora.")
            << QStringLiteral("Restart now") << QStringLiteral("update-banner-ready");
        QTest::newRow("published without a checksum")
            << QString() << UpdateInstaller::unverifiableMessage << QStringLiteral("Open in browser")
            << QStringLiteral("update-banner-refused");
        // The longest sentence: the strip grows to show all of it.
        QTest::newRow("another file's checksum")
            << sha256Hex("the installer of another build") << UpdateInstaller::mismatchMessage
            << QStringLiteral("Open in browser") << QStringLiteral("update-banner-mismatch");
    }

    // An offer appears as the strip above everything, downloads by itself, and
    // its button does what it says; "Dismiss" takes the strip's space away.
    void theUpdateBanner()
    {
        QFETCH(QString, sha256);
        QFETCH(QString, status);
        QFETCH(QString, action);
        QFETCH(QString, screenshot);
        const bool ready = action == QStringLiteral("Restart now");
        LocalOrigin origin;
        publish(origin, sha256);
        QTemporaryDir tmp;
        OptionsApp s(m_server, origin.origin(), tmp.path() + QStringLiteral("/updates"));
        QVERIFY(waitForItem(*s.app, QStringLiteral("appShell"), 20000));

        QQuickItem *banner = waitForItem(*s.app, QStringLiteral("updateBanner"), 15000);
        QVERIFY(banner);
        QQuickItem *statusItem = s.item(QStringLiteral("updateBannerStatus"));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(statusItem), status, 15000);
        QQuickItem *button = waitForItem(*s.app, QStringLiteral("updateBannerAction"));
        QVERIFY(button);
        QCOMPARE(textOf(button), action);
        // Above everything else, across the window.
        QCOMPARE(banner->mapToScene(QPointF(0, 0)), QPointF(0, 0));
        QCOMPARE(banner->width(), qreal(s.window().width()));
        QVERIFY(banner->height() > 0);
        // The whole sentence, not its beginning; one line keeps the strip thin.
        QVERIFY(!statusItem->property("truncated").toBool());
        if (statusItem->property("lineCount").toInt() == 1)
            QCOMPARE(banner->height(), 40.0);
        QVERIFY(statusItem->mapRectToItem(banner, statusItem->boundingRect()).bottom() <= banner->height());
        // The status, the button and the close button reach assistive technology by their words.
        QCOMPARE(accessibleName(statusItem), status);
        QCOMPARE(accessibleName(button), action);
        QCOMPARE(accessibleName(s.item(QStringLiteral("updateBannerDismiss"))), QStringLiteral("Dismiss"));
        // A failure is drawn in the error colour, anything else is not.
        const QColor error = QQmlExpression(qmlContext(statusItem), statusItem, QStringLiteral("Theme.error"))
                                 .evaluate()
                                 .value<QColor>();
        QVERIFY(error.isValid());
        QCOMPARE(statusItem->property("color").value<QColor>() == error, !ready);
        QTest::qWait(200);
        qInfo("screenshot: %s", qPrintable(s.app->screenshot(screenshot)));

        click(&s.window(), button);
        if (ready) {
            // The staged installer starts with its own windows, then the program quits.
            QTRY_COMPARE(s.starter->starts.size(), 1);
            QVERIFY(s.starter->starts.first().program.startsWith(tmp.path()));
            QCOMPARE(s.starter->starts.first().arguments, QStringList());
            QTRY_COMPARE(s.quits, 1);
        } else {
            QTRY_COMPARE(s.opener->opened.size(), 1);
            QCOMPARE(s.opener->opened.first().toString(), origin.origin() + QStringLiteral("/v.run"));
            QCOMPARE(s.starter->starts.size(), 0);
        }

        QQuickItem *content = s.item(QStringLiteral("contentPane"));
        const qreal contentTop = content->mapToScene(QPointF(0, 0)).y();
        click(&s.window(), s.item(QStringLiteral("updateBannerDismiss")));
        QTRY_VERIFY(!s.shown(QStringLiteral("updateBanner")));
        QVERIFY(s.app->container().read(updateDownloadProvider).dismissed);
        // No space is kept for it.
        QTRY_VERIFY(content->mapToScene(QPointF(0, 0)).y() < contentTop);
        QCOMPARE(s.item(QStringLiteral("updateBannerSlot"))->height(), 0.0);
    }

    // Options from the rail: the palette, the audio section (a processing switch
    // and the gain, kept in the store and shown again on the next opening), the
    // video section, and a check for updates that hands its offer to the banner.
    void theOptionsDialog()
    {
        LocalOrigin origin;
        QTemporaryDir tmp;
        OptionsApp s(m_server, origin.origin(), tmp.path() + QStringLiteral("/updates"));
        QVERIFY(waitForItem(*s.app, QStringLiteral("appShell"), 20000));
        // Nothing is published yet: no banner.
        QTRY_VERIFY(origin.count("/manifest.json") >= 1);
        QTest::qWait(200);
        QVERIFY(!s.shown(QStringLiteral("updateBanner")));
        QCOMPARE(s.item(QStringLiteral("updateBannerSlot"))->height(), 0.0);

        QQuickItem *optionsButton = waitForItem(*s.app, QStringLiteral("optionsButton"), 10000);
        QVERIFY(optionsButton);
        click(&s.window(), optionsButton);
        QQuickItem *title = waitForItem(*s.app, QStringLiteral("optionsTitle"));
        QVERIFY(title);
        QCOMPARE(textOf(title), QStringLiteral("Options"));
        QQuickItem *flick = waitForItem(*s.app, QStringLiteral("optionsScroll"));
        QVERIFY(flick);
        QTRY_VERIFY_WITH_TIMEOUT(!s.shown(QStringLiteral("audioLoading")), 10000);
        QTest::qWait(300);
        qInfo("screenshot: %s", qPrintable(s.app->screenshot(QStringLiteral("options-theme"))));

        // The default palette is the one marked; another is marked at once and kept.
        QVERIFY(s.item(QStringLiteral("paletteOption_green_orange"))->property("highlighted").toBool());
        click(&s.window(), s.item(QStringLiteral("paletteOption_blue")));
        QTRY_VERIFY(s.item(QStringLiteral("paletteOption_blue"))->property("highlighted").toBool());
        QVERIFY(!s.item(QStringLiteral("paletteOption_green_orange"))->property("highlighted").toBool());
        QCOMPARE(s.app->container().read(paletteProvider), AppPalette::blue);
        QTRY_COMPARE(s.preferences->getString(QStringLiteral("velmora.palette")),
                     std::optional<QString>(u"blue"_s));
        QVERIFY(s.shown(QStringLiteral("optionsTitle")));

        // Every text of the top of the dialog, word for word.
        const QStringList texts = accessibleTexts(s.window());
        for (
            const QString &expected :
            {u"Options"_s,
             u"Theme"_s,
             u"Sage & apricot is the default. Applies immediately, and light and follow your system setting."_s,
             u"Sage & apricot, Green, with orange selection \u00b7 Default"_s,
             u"Sage, Muted green"_s,
             u"Apricot & slate, Orange, with blue selection"_s,
             u"Audio"_s,
             u"Devices and capture processing. Changes apply to your next call."_s,
             u"Microphone"_s,
             u"Speakers"_s,
             u"System default"_s,
             u"Microphone gain"_s,
             u"300%"_s,
             u"Start the microphone test below to see the effect."_s,
             u"Echo cancellation"_s,
             u"Stops others hearing themselves through your speakers."_s,
             u"Noise suppression"_s,
             u"Removes steady background noise such as fans."_s,
             u"Automatic gain control"_s,
             u"Evens out how loud you are as you move about. Changes how you sound to others, not how loud "
             u"they "
             u"sound to you."_s,
             u"Test microphone"_s,
             u"Use server defaults"_s,
             u"Updates"_s,
             u"Checked automatically at launch and every few hours. This is only here for when you want to "
             u"know "
             u"now."_s,
             u"Version 0.8.4+1376"_s,
             u"Check for updates"_s,
             u"Done"_s})
            QVERIFY2(texts.contains(expected), qPrintable(expected));

        // Echo cancellation off: shown off, in the settings, in the store.
        QQuickItem *echo = s.item(QStringLiteral("processingSwitch0Toggle"));
        QVERIFY(echo);
        QVERIFY(echo->property("checked").toBool());
        QVERIFY(scrollIntoView(s.window(), flick, echo));
        click(&s.window(), echo);
        QTRY_COMPARE(s.preferences->getBool(QStringLiteral("velmora.audio.echo_cancellation")),
                     std::optional<bool>(false));
        QCOMPARE(s.app->container().read(audioSettingsProvider).echoCancellation, std::optional<bool>(false));
        QVERIFY(!echo->property("checked").toBool());
        QVERIFY(s.item(QStringLiteral("processingSwitch1Toggle"))->property("checked").toBool());

        // A microphone picked from the drop-down's list is the one stored (the
        // first entry is the system default, not a device).
        const QList<platform::AudioDevice> inputs =
            await(s.app->container().read(audioDevicesProvider)->listInputs());
        QQuickItem *microphones = s.item(QStringLiteral("microphoneDropdownBox"));
        QVERIFY(microphones);
        QCOMPARE(microphones->property("count").toInt(), int(inputs.size()) + 1);
        qInfo("microphones listed: %d", int(inputs.size()));
        if (!inputs.isEmpty()) {
            const platform::AudioDevice &last = inputs.last();
            QVERIFY(scrollIntoView(s.window(), flick, microphones));
            click(&s.window(), microphones);
            QQuickItem *entry = nullptr;
            QTRY_VERIFY((entry = s.item(QStringLiteral("dropdownEntry_") + last.label))
                        && entry->isVisible());
            QTest::qWait(300);
            click(&s.window(), entry);
            QTRY_COMPARE(s.preferences->getString(QStringLiteral("velmora.audio.input_device")),
                         std::optional<QString>(last.id));
            QTRY_COMPARE(microphones->property("displayText").toString(), last.label);
            QCOMPARE(accessibleName(microphones), QStringLiteral("Microphone"));
        }

        // The gain: the slider moved by the keyboard, the percentage and the store follow.
        QQuickItem *slider = s.item(QStringLiteral("gainSlider"));
        QVERIFY(scrollIntoView(s.window(), flick, slider));
        slider->forceActiveFocus();
        QTest::keyClick(&s.window(), Qt::Key_Left);
        QTest::keyClick(&s.window(), Qt::Key_Left);
        QTRY_COMPARE(textOf(s.item(QStringLiteral("gainValue"))), QStringLiteral("260%"));
        QTRY_VERIFY(s.preferences->getDouble(QStringLiteral("velmora.audio.mic_gain")).has_value());
        QCOMPARE(qRound(*s.preferences->getDouble(QStringLiteral("velmora.audio.mic_gain")) * 100), 260);
        QCOMPARE(accessibleTexts(s.window()).contains(u"260%"_s), true);
        QTest::qWait(300);
        qInfo("screenshot: %s", qPrintable(s.app->screenshot(QStringLiteral("options-audio"))));

        // Video, where the screen can be shared: the choice is kept and the line
        // says what the server's ceiling makes of it.
        if (s.app->container().read(platformCapabilitiesProvider).share) {
            QQuickItem *sixty = waitForItem(*s.app, QStringLiteral("frameRate2"));
            QVERIFY(sixty);
            QVERIFY(scrollIntoView(s.window(), flick, sixty));
            click(&s.window(), sixty);
            QTRY_COMPARE(s.preferences->getInt(QStringLiteral("velmora.video.screen_share_fps")),
                         std::optional<qint64>(60));
            QTRY_VERIFY_WITH_TIMEOUT(s.app->container().read(mediaPolicyProvider).hasValue(), 10000);
            const qint64 ceiling =
                s.app->container().read(mediaPolicyProvider).valueOrNull()->screenShare().maxFps();
            QVERIFY2(ceiling < 60, "the dev server's ceiling is expected below 60");
            QTRY_COMPARE(
                textOf(s.item(QStringLiteral("frameRateText"))),
                QStringLiteral("This deployment allows up to %1 fps, so your share will run at %1. Ask "
                               "whoever runs the server to raise it if you want 60.")
                    .arg(ceiling));
            QVERIFY(accessibleTexts(s.window()).contains(u"60 fps"_s));
            QTest::qWait(300);
            qInfo("screenshot: %s", qPrintable(s.app->screenshot(QStringLiteral("options-video"))));
            click(&s.window(), s.item(QStringLiteral("frameRate0")));
            QTRY_COMPARE(s.preferences->getInt(QStringLiteral("velmora.video.screen_share_fps")),
                         std::optional<qint64>());
        } else {
            QVERIFY(!s.shown(QStringLiteral("videoSection")));
        }

        // A build is published; checking by hand says so, scrolls the line into
        // view, and the banner takes the offer at once.
        publish(origin, sha256Hex(installerBytes));
        QQuickItem *check = s.item(QStringLiteral("checkForUpdatesButton"));
        QVERIFY(scrollIntoView(s.window(), flick, check));
        // Back to the top, so that the line must be brought into view.
        QVERIFY(scrollIntoView(s.window(), flick, s.item(QStringLiteral("themeHeading"))));
        QVERIFY(scrollIntoView(s.window(), flick, check));
        click(&s.window(), check);
        const QString offered =
            QStringLiteral("Version 0.8.5 is available. It is downloading now \u2014 the notice "
                           "at the top of the window will offer to install it.");
        QTRY_COMPARE_WITH_TIMEOUT(textOf(s.item(QStringLiteral("updateOutcomeText"))), offered, 10000);
        QQuickItem *line = s.item(QStringLiteral("updateOutcomeLine"));
        QTRY_VERIFY(inView(flick, line));
        // Still wholly in view once the layout and the 200 ms scroll settled.
        QTest::qWait(500);
        QVERIFY(inView(flick, line));
        QCOMPARE(accessibleName(s.item(QStringLiteral("updateOutcomeText"))), offered);
        QVERIFY(waitForItem(*s.app, QStringLiteral("updateBanner"), 10000));
        QTest::qWait(300);
        qInfo("screenshot: %s", qPrintable(s.app->screenshot(QStringLiteral("options-updates"))));

        // "Done" closes; opened again, the dialog shows what was kept.
        click(&s.window(), s.item(QStringLiteral("optionsDone")));
        QTRY_VERIFY(!s.shown(QStringLiteral("optionsTitle")));
        QTRY_VERIFY(!s.item(QStringLiteral("audioSection")));
        click(&s.window(), optionsButton);
        QVERIFY(waitForItem(*s.app, QStringLiteral("optionsTitle")));
        QTRY_VERIFY_WITH_TIMEOUT(!s.shown(QStringLiteral("audioLoading")), 10000);
        QVERIFY(!s.item(QStringLiteral("processingSwitch0Toggle"))->property("checked").toBool());
        QCOMPARE(textOf(s.item(QStringLiteral("gainValue"))), QStringLiteral("260%"));
        QVERIFY(s.item(QStringLiteral("paletteOption_blue"))->property("highlighted").toBool());
        // The outcome lived only while the dialog was open.
        QVERIFY(!s.shown(QStringLiteral("updateOutcomeLine")));
    }

    // The microphone test runs from the section and stops when the dialog closes.
    void theMicrophoneTestEndsWithTheDialog()
    {
        LocalOrigin origin;
        QTemporaryDir tmp;
        OptionsApp s(m_server, origin.origin(), tmp.path() + QStringLiteral("/updates"));
        QVERIFY(waitForItem(*s.app, QStringLiteral("appShell"), 20000));
        QQuickItem *optionsButton = waitForItem(*s.app, QStringLiteral("optionsButton"), 10000);
        QVERIFY(optionsButton);
        click(&s.window(), optionsButton);
        QVERIFY(waitForItem(*s.app, QStringLiteral("optionsTitle")));
        QTRY_VERIFY_WITH_TIMEOUT(!s.shown(QStringLiteral("audioLoading")), 10000);
        QQuickItem *test = s.item(QStringLiteral("testMicrophoneButton"));
        QVERIFY(scrollIntoView(s.window(), s.item(QStringLiteral("optionsScroll")), test));
        click(&s.window(), test);
        QTRY_COMPARE_WITH_TIMEOUT(textOf(test), QStringLiteral("Stop test"), 15000);
        QVERIFY(waitForItem(*s.app, QStringLiteral("testMeter")));
        QCOMPARE(textOf(s.item(QStringLiteral("meterText"))).isEmpty(), false);
        QCOMPARE(textOf(s.item(QStringLiteral("gainHint"))),
                 QStringLiteral(
                     "Speak normally and adjust until the meter sits around three quarters. If it does not "
                     "move at all, your device does not allow this and the level is set elsewhere."));
        std::shared_ptr<MicrophoneTest> microphone = s.app->container().read(microphoneTestProvider);
        QVERIFY(microphone->isOpen());
        QTest::qWait(600);
        qInfo("screenshot: %s", qPrintable(s.app->screenshot(QStringLiteral("options-microphone-test"))));

        QTest::keyClick(&s.window(), Qt::Key_Escape);
        QTRY_VERIFY(!s.shown(QStringLiteral("optionsTitle")));
        QTRY_VERIFY_WITH_TIMEOUT(!microphone->isOpen(), 5000);
    }
};

VELMORA_TEST(TestOptionsUi)
#include "test_options_ui.moc"

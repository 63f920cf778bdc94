// The QML Theme: its colours follow the palette and the system's light/dark
// setting, and a change blends over the transition time.

#include "await_task.h"
#include "providers/theme_providers.h"
#include "core/theme/app_theme.h"
#include "core/theme/theme.h"
#include "data/platform/memory_preference_store.h"
#include "startup/main.h"
#include "color_text.h"
#include "test_registry.h"
#include "features/root/theme_binding.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>

using namespace velmora;

class TestThemeObject : public QObject {
    Q_OBJECT
private slots:
    void startsLightWithTheDefaultPalette()
    {
        // A Theme made directly starts light with greenOrange. good() is a fixed colour rather
        // than a scheme role, and so is checked against a literal.
        Theme theme;
        const ColorScheme light = AppTheme::light(AppPalette::greenOrange);
        QVERIFY(!theme.dark());
        QCOMPARE(hex(theme.primary()), hex(light.primary));
        QCOMPARE(hex(theme.secondary()), hex(light.secondary));
        QCOMPARE(hex(theme.surfaceContainerHighest()), hex(light.surfaceContainerHighest));
        QCOMPARE(hex(theme.good()), QStringLiteral("FF1E9E5A"));
        QCOMPARE(Theme::fontFamily(), QStringLiteral("Inter"));
    }

    void changeBlendsOverTheTransition()
    {
        Theme theme;
        const ColorScheme light = AppTheme::light(AppPalette::greenOrange);
        const ColorScheme dark = AppTheme::dark(AppPalette::greenOrange);
        QStringList surfaces;
        // Records the surface after each colorsChanged, so the steps of the blend can be examined
        // afterwards.
        connect(&theme, &Theme::colorsChanged, this, [&] { surfaces << hex(theme.surface()); });

        QElapsedTimer clock;
        clock.start();
        // The dark flag switches at once, while the colours start their blend from light.
        theme.setSystemDark(true);
        QVERIFY(theme.dark()); // the flag itself switches at once
        QVERIFY(theme.animating());
        QCOMPARE(hex(theme.surface()), hex(light.surface)); // nothing has moved yet
        QTRY_VERIFY_WITH_TIMEOUT(!theme.animating(), 2000);
        // The 10 ms margin allows for timer granularity: with a transitionMs of 300, anything from
        // 290 ms passes.
        QVERIFY2(clock.elapsed() >= Theme::transitionMs - 10, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(hex(theme.surface()), hex(dark.surface));
        // forRating("fair") is a fixed colour, the same in light and dark.
        QCOMPARE(hex(theme.forRating(QStringLiteral("fair"))), QStringLiteral("FFFFD43B"));

        // On the way, the surface passed through colours between the two.
        const auto between = std::count_if(surfaces.cbegin(), surfaces.cend(), [&](const QString &s) {
            return s != hex(light.surface) && s != hex(dark.surface);
        });
        QVERIFY2(between > 0, qPrintable(surfaces.join(u' ')));
    }

    void aChangeMidwayStartsFromWhatIsShown()
    {
        Theme theme;
        theme.setPalette(AppPalette::blue);
        // Waits until primary has left its starting colour while the blend is still running, so
        // midway lies strictly between the two.
        QTRY_VERIFY_WITH_TIMEOUT(theme.primary() != QColor::fromRgba(AppTheme::light(AppPalette::greenOrange).primary)
                                     && theme.animating(),
                                 1000);
        const QColor midway = theme.primary();
        // A second change starts from the colour currently shown, so primary does not move at that
        // moment. finishTransition then jumps to the new target.
        theme.setPalette(AppPalette::orange);
        QCOMPARE(hex(theme.primary()), hex(midway)); // no jump
        theme.finishTransition();
        QVERIFY(!theme.animating());
        QCOMPARE(hex(theme.primary()), hex(AppTheme::light(AppPalette::orange).primary));
    }

    void bindingFollowsPaletteAndSystemSetting()
    {
        auto prefs = std::make_shared<MemoryPreferenceStore>();
        prefs->setString(QStringLiteral("velmora.palette"), QStringLiteral("blue"));
        // The stored palette is blue and the fixed appearance is dark. bind must apply both at
        // once, with no blend from the default.
        auto appearance = std::make_shared<FixedAppearance>(true);
        Container c({preferenceStoreProvider.overrideWithValue(prefs),
                     systemAppearanceProvider.overrideWithValue(appearance)});
        Theme theme;
        ThemeBinding::bind(theme, c);
        // The first look is there at once, without a blend from the default.
        QVERIFY(!theme.animating());
        QVERIFY(theme.dark());
        QCOMPARE(int(theme.palette()), int(AppPalette::blue));
        QCOMPARE(hex(theme.surface()), hex(AppTheme::dark(AppPalette::blue).surface));

        // The palette and the dark flag follow at once. finishTransition skips the blend so the
        // final tertiary can be compared.
        velmora::test::await(c.notifier(paletteProvider).select(AppPalette::orangeBlue));
        QCOMPARE(int(theme.palette()), int(AppPalette::orangeBlue));
        appearance->setDark(false);
        QVERIFY(!theme.dark());
        theme.finishTransition();
        QCOMPARE(hex(theme.tertiary()), hex(AppTheme::light(AppPalette::orangeBlue).tertiary));
    }

    // QML sees the roles under their Material names.
    void qmlSeesTheRoles()
    {
        importQmlModules();
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        // An empty URL is enough because the component uses only module imports, not relative
        // paths.
        component.setData(R"(
            import QtQuick
            import Velmora.Core
            QtObject {
                property color page: Theme.surface
                property color field: Theme.surfaceContainerHighest
                property color muted: Theme.forRating("unknown")
                property color onInverse: Theme.onInverseSurface
                property bool dark: Theme.dark
                property string font: Theme.fontFamily
            }
        )",
                          QUrl());
        // unique_ptr owns the created object. create() returns null on error, and errorString then
        // explains why.
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        const ColorScheme light = AppTheme::light(AppPalette::greenOrange);
        QCOMPARE(hex(object->property("page").value<QColor>()), hex(light.surface));
        QCOMPARE(hex(object->property("field").value<QColor>()), hex(light.surfaceContainerHighest));
        // An unknown rating falls back to onSurfaceVariant.
        QCOMPARE(hex(object->property("muted").value<QColor>()), hex(light.onSurfaceVariant));
        QCOMPARE(hex(object->property("onInverse").value<QColor>()), hex(light.onInverseSurface));
        QCOMPARE(object->property("dark").toBool(), false);
        QCOMPARE(object->property("font").toString(), QStringLiteral("Inter"));

        // Fetches this engine's Theme singleton, the instance the QtObject's bindings read, so
        // changing it updates the "page" property.
        auto *theme = engine.singletonInstance<Theme *>(qmlTypeId("Velmora.Core", 1, 0, "Theme"));
        QVERIFY(theme);
        theme->setSystemDark(true);
        theme->finishTransition();
        QCOMPARE(hex(object->property("page").value<QColor>()), hex(AppTheme::dark(AppPalette::greenOrange).surface));
    }
};

VELMORA_TEST(TestThemeObject)

#include "test_theme_object.moc"

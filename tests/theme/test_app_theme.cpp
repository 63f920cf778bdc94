// Palettes, the schemes built from them and the rating colours.

#include "core/theme/app_palette.h"
#include "core/theme/app_theme.h"
#include "color_text.h"
#include "test_registry.h"

using namespace velmora;

namespace {

// The seed colours the palette schemes are expected to come from, as opaque ARGB.
constexpr color::Argb sage = 0xFF7FA88B;
constexpr color::Argb apricot = 0xFFD2A077;
constexpr color::Argb slate = 0xFF7386A8;

} // namespace

// Registered with the shared test main by VELMORA_TEST at the end of the file.
class TestAppTheme : public QObject {
    Q_OBJECT
private slots:
    // The id column is a QVariant so that an invalid variant can stand for an absent id, distinct
    // from an empty string.
    void fromId_data()
    {
        QTest::addColumn<QVariant>("id");
        QTest::addColumn<int>("expected");
        QTest::newRow("green") << QVariant(QStringLiteral("green")) << int(AppPalette::green);
        QTest::newRow("orange_blue") << QVariant(QStringLiteral("orange_blue")) << int(AppPalette::orangeBlue);
        QTest::newRow("blue_green") << QVariant(QStringLiteral("blue_green")) << int(AppPalette::blueGreen);
        // Every row from here on falls back to greenOrange: matching is exact and case-sensitive,
        // and a display label is not accepted as an id.
        QTest::newRow("missing") << QVariant() << int(AppPalette::greenOrange);
        QTest::newRow("empty") << QVariant(QString()) << int(AppPalette::greenOrange);
        QTest::newRow("unknown") << QVariant(QStringLiteral("purple")) << int(AppPalette::greenOrange);
        QTest::newRow("other case") << QVariant(QStringLiteral("Green")) << int(AppPalette::greenOrange);
        QTest::newRow("label is not an id") << QVariant(QStringLiteral("Sage")) << int(AppPalette::greenOrange);
    }
    void fromId()
    {
        QFETCH(QVariant, id);
        QFETCH(int, expected);
        // An invalid variant becomes nullopt; a valid empty string stays an engaged optional
        // holding an empty string.
        const std::optional<QString> text = id.isValid() ? std::optional(id.toString()) : std::nullopt;
        // Enums are compared as ints so a failure prints both values.
        QCOMPARE(int(palettes::fromId(text)), expected);
    }

    void everyPaletteRoundTripsThroughItsId()
    {
        // Pins the palette count at six, so adding a palette means updating this test.
        QCOMPARE(palettes::all().size(), std::size_t(6));
        for (const auto &p : palettes::all()) {
            // Each id maps back to its own value, and info() returns the entry for that same
            // value.
            QCOMPARE(int(palettes::fromId(p.id)), int(p.value));
            QCOMPARE(int(palettes::info(p.value).value), int(p.value));
        }
        // The default palette's user-facing label is pinned too.
        QCOMPARE(palettes::label(palettes::defaultPalette), QStringLiteral("Sage & apricot"));
    }

    void secondColourTakesTheAccentRoles_data()
    {
        QTest::addColumn<int>("palette");
        QTest::addColumn<quint32>("first");
        QTest::addColumn<quint32>("second");
        QTest::addColumn<bool>("dark");
        // Each entry holds the palette, the row name, the seed of its base scheme and the seed
        // whose primary roles become its accents.
        const QList<std::tuple<AppPalette, const char *, color::Argb, color::Argb>> twoColour{
            {AppPalette::orangeBlue, "orangeBlue", apricot, slate},
            {AppPalette::blueGreen, "blueGreen", slate, sage},
            {AppPalette::greenOrange, "greenOrange", sage, apricot},
        };
        // Two rows per palette, light and dark, so six rows in all.
        for (const auto &[palette, name, first, second] : twoColour) {
            QTest::addRow("%s light", name) << int(palette) << first << second << false;
            QTest::addRow("%s dark", name) << int(palette) << first << second << true;
        }
    }
    void secondColourTakesTheAccentRoles()
    {
        QFETCH(int, palette);
        QFETCH(quint32, first);
        QFETCH(quint32, second);
        QFETCH(bool, dark);
        const Brightness b = dark ? Brightness::Dark : Brightness::Light;
        const ColorScheme scheme = dark ? AppTheme::dark(AppPalette(palette)) : AppTheme::light(AppPalette(palette));
        // The expectation is built from two plain seed schemes: base supplies everything, accent
        // supplies the secondary and tertiary families.
        const ColorScheme base = ColorScheme::fromSeed(first, b);
        const ColorScheme accent = ColorScheme::fromSeed(second, b);

        QCOMPARE(scheme.isDark(), dark);
        // Secondary and tertiary both take the accent's primary family, role for role.
        QCOMPARE(hex(scheme.secondary), hex(accent.primary));
        QCOMPARE(hex(scheme.tertiary), hex(accent.primary));
        QCOMPARE(hex(scheme.onSecondary), hex(accent.onPrimary));
        QCOMPARE(hex(scheme.onTertiary), hex(accent.onPrimary));
        QCOMPARE(hex(scheme.secondaryContainer), hex(accent.primaryContainer));
        QCOMPARE(hex(scheme.tertiaryContainer), hex(accent.primaryContainer));
        QCOMPARE(hex(scheme.onSecondaryContainer), hex(accent.onPrimaryContainer));
        QCOMPARE(hex(scheme.onTertiaryContainer), hex(accent.onPrimaryContainer));

        // Everything else is the first colour's.
        ColorScheme rest = scheme;
        // Putting base's eight accent roles back into a copy lets one whole-scheme comparison
        // prove that no other role differs from base.
        rest.secondary = base.secondary;
        rest.tertiary = base.tertiary;
        rest.onSecondary = base.onSecondary;
        rest.onTertiary = base.onTertiary;
        rest.secondaryContainer = base.secondaryContainer;
        rest.tertiaryContainer = base.tertiaryContainer;
        rest.onSecondaryContainer = base.onSecondaryContainer;
        rest.onTertiaryContainer = base.onTertiaryContainer;
        QVERIFY(rest == base);
        // Ensures the swap is visible; if the accent primary matched base's own secondary, the
        // checks above would prove nothing.
        QVERIFY(scheme.secondary != base.secondary);
    }

    // Single-colour palettes should match the plain seed scheme exactly, with no accent
    // substitution.
    void singleColourPalettesKeepTheirOwnAccents_data()
    {
        QTest::addColumn<int>("palette");
        QTest::addColumn<quint32>("seed");
        QTest::newRow("green") << int(AppPalette::green) << sage;
        QTest::newRow("orange") << int(AppPalette::orange) << apricot;
        QTest::newRow("blue") << int(AppPalette::blue) << slate;
    }
    void singleColourPalettesKeepTheirOwnAccents()
    {
        QFETCH(int, palette);
        QFETCH(quint32, seed);
        // Whole-scheme equality in both brightnesses.
        QVERIFY(AppTheme::light(AppPalette(palette)) == ColorScheme::fromSeed(seed, Brightness::Light));
        QVERIFY(AppTheme::dark(AppPalette(palette)) == ColorScheme::fromSeed(seed, Brightness::Dark));
        // The seed method's own tertiary sits 60 degrees away: not the primary.
        QVERIFY(AppTheme::light(AppPalette(palette)).tertiary != AppTheme::light(AppPalette(palette)).primary);
    }

    // The expected column holds either a literal AARRGGBB colour or the name of a scheme role,
    // resolved at run time.
    void forRating_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("rating");
        QTest::addColumn<QString>("expected"); // a colour, or the name of a scheme role
        // Good and fair are fixed colours that differ by brightness; poor follows the scheme's
        // error role, and anything else, including empty or differently cased text, uses
        // onSurfaceVariant.
        QTest::newRow("good dark") << true << "good" << "FF5CD98A";
        QTest::newRow("good light") << false << "good" << "FF1E9E5A";
        QTest::newRow("fair dark") << true << "fair" << "FFFFD43B";
        QTest::newRow("fair light") << false << "fair" << "FFE8A33D";
        QTest::newRow("poor dark") << true << "poor" << "error";
        QTest::newRow("poor light") << false << "poor" << "error";
        QTest::newRow("unknown") << true << "excellent" << "onSurfaceVariant";
        QTest::newRow("empty") << false << "" << "onSurfaceVariant";
        QTest::newRow("case matters") << true << "Good" << "onSurfaceVariant";
    }
    void forRating()
    {
        QFETCH(bool, dark);
        QFETCH(QString, rating);
        QFETCH(QString, expected);
        // Only the blue palette is used; rows that name roles are resolved from this same scheme,
        // so they do not depend on the palette.
        const ColorScheme scheme = dark ? AppTheme::dark(AppPalette::blue) : AppTheme::light(AppPalette::blue);
        QString want = expected;
        // Role names are replaced by that role's colour; any other text is compared as written.
        if (expected == QLatin1String("error"))
            want = hex(scheme.error);
        else if (expected == QLatin1String("onSurfaceVariant"))
            want = hex(scheme.onSurfaceVariant);
        // Both sides go through hex(), so literal rows must be uppercase and include the alpha
        // byte.
        QCOMPARE(hex(AppTheme::forRating(scheme, rating)), want);
    }
};

// Adds the class to the registry that runAll walks.
VELMORA_TEST(TestAppTheme)

#include "test_app_theme.moc"

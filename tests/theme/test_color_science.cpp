// The colour science of the theme against reference values: CAM16 and L* of
// the sRGB primaries, a tonal palette, and tonal-spot schemes of a known seed.
// The reference numbers are the output of the Material colour utilities
// (the published reference implementation of HCT and dynamic colour).

#include "core/theme/cam16.h"
#include "core/theme/color_scheme.h"
#include "core/theme/hct.h"
#include "core/theme/tonal_palette.h"
#include "color_text.h"
#include "test_registry.h"

#include <cmath>

using namespace velmora;
using namespace velmora::color;

namespace {

// Finds a role by name in colorRoles, a table of names and member pointers, by linear scan.
Argb role(const ColorScheme &scheme, const QString &name)
{
    for (const auto &r : colorRoles) {
        if (name == QLatin1String(r.name))
            return scheme.*r.member;
    }
    // An unknown name aborts the whole test executable, not just the current row, since qFatal
    // does not return.
    qFatal("unknown role %s", qPrintable(name));
}

// Shortest distance around the hue circle: for 350 and 10, d is 340 and the result is 20.
double hueDistance(double a, double b)
{
    const double d = std::abs(a - b);
    return std::min(d, 360.0 - d);
}

// QVERIFY2 returns only from this helper, so the calling test goes on checking its later values
// after a failure.
void closeTo(double actual, double expected, double tolerance, const char *what)
{
    QVERIFY2(std::abs(actual - expected) <= tolerance,
             qPrintable(QStringLiteral("%1: %2, expected %3").arg(QLatin1String(what)).arg(actual).arg(expected)));
}

} // namespace

class TestColorScience : public QObject {
    Q_OBJECT
private slots:
    void cam16OfPrimaries_data()
    {
        QTest::addColumn<quint32>("argb");
        // The six values are hue, chroma, J, M, s and Q, in the order the test indexes them.
        QTest::addColumn<QList<double>>("hcjmsq");
        QTest::newRow("red") << 0xFFFF0000u << QList<double>{27.408, 113.357, 46.445, 89.494, 91.889, 105.988};
        QTest::newRow("green") << 0xFF00FF00u << QList<double>{142.139, 108.410, 79.331, 85.587, 78.604, 138.520};
        QTest::newRow("blue") << 0xFF0000FFu << QList<double>{282.788, 87.230, 25.465, 68.867, 93.674, 78.481};
        QTest::newRow("white") << 0xFFFFFFFFu << QList<double>{209.492, 2.869, 100.0, 2.265, 12.068, 155.521};
        // Black gives zero in every component.
        QTest::newRow("black") << 0xFF000000u << QList<double>{0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    }
    void cam16OfPrimaries()
    {
        QFETCH(quint32, argb);
        QFETCH(QList<double>, hcjmsq);
        // Each component must lie within 0.01 of the reference.
        const Cam16 cam = Cam16::fromArgb(argb);
        closeTo(cam.hue, hcjmsq[0], 0.01, "hue");
        closeTo(cam.chroma, hcjmsq[1], 0.01, "chroma");
        closeTo(cam.j, hcjmsq[2], 0.01, "J");
        closeTo(cam.m, hcjmsq[3], 0.01, "M");
        closeTo(cam.s, hcjmsq[4], 0.01, "s");
        closeTo(cam.q, hcjmsq[5], 0.01, "Q");
    }

    void toneOfPrimaries_data()
    {
        QTest::addColumn<quint32>("argb");
        QTest::addColumn<double>("tone");
        QTest::newRow("red") << 0xFFFF0000u << 53.233;
        QTest::newRow("green") << 0xFF00FF00u << 87.737;
        QTest::newRow("blue") << 0xFF0000FFu << 32.303;
        QTest::newRow("white") << 0xFFFFFFFFu << 100.0;
        QTest::newRow("black") << 0xFF000000u << 0.0;
    }
    void toneOfPrimaries()
    {
        QFETCH(quint32, argb);
        QFETCH(double, tone);
        // Tone is checked against the reference L* of the primary.
        const Hct hct = Hct::fromArgb(argb);
        closeTo(hct.tone(), tone, 0.01, "tone");
        // Solving for the colour's own hue, chroma and tone gives the colour back.
        QCOMPARE(hex(Hct::from(hct.hue(), hct.chroma(), hct.tone()).toArgb()), hex(argb));
    }

    // What the solver promises over the whole space: the tone asked for, the
    // hue asked for, and the chroma asked for unless the gamut has less.
    void solverKeepsToneHueAndChroma()
    {
        int checked = 0;
        // Hues 15 to 345 in steps of 30 (12), chroma 0 to 100 in steps of 10 (11), tones 20 to 80
        // in steps of 10 (7); adding whole tens to a double stays exact, so the loops hit every
        // step.
        for (double hue = 15.0; hue < 360.0; hue += 30.0) {
            for (double chroma = 0.0; chroma <= 100.0; chroma += 10.0) {
                for (double tone = 20.0; tone <= 80.0; tone += 10.0) {
                    const Hct hct = Hct::from(hue, chroma, tone);
                    // Each failure message names the request and the colour it produced.
                    const QString where = QStringLiteral("h %1 c %2 t %3 -> %4").arg(hue).arg(chroma).arg(tone).arg(hex(hct.toArgb()));
                    QVERIFY2(std::abs(hct.tone() - tone) <= 0.5, qPrintable(where));
                    // Chroma may fall short of the request, but never exceed it by more than 2.5.
                    QVERIFY2(hct.chroma() <= chroma + 2.5, qPrintable(where));
                    // Hue is checked only above 2.5 chroma, since a near-grey's hue is barely
                    // defined.
                    if (hct.chroma() > 2.5)
                        QVERIFY2(hueDistance(hct.hue(), hue) <= 4.0, qPrintable(where));
                    // Less chroma than asked only where no more exists: one step
                    // further out at the same hue and tone gains nothing.
                    if (hct.chroma() < chroma - 2.5) {
                        // Asks for 10 more chroma than was achieved; if the gamut allowed more,
                        // this would get it.
                        const Hct further = Hct::from(hue, hct.chroma() + 10.0, tone);
                        QVERIFY2(further.chroma() <= hct.chroma() + 2.5, qPrintable(where));
                    }
                    ++checked;
                }
            }
        }
        // 12 × 11 × 7 = 924 points, proving that the loops covered the grid.
        QCOMPARE(checked, 12 * 11 * 7);
    }

    void tonesOfBlue_data()
    {
        QTest::addColumn<int>("tone");
        QTest::addColumn<quint32>("expected");
        // Tones from 100 down to 0 of a pure-blue palette, with their reference colours.
        const QList<QPair<int, quint32>> tones{{100, 0xFFFFFFFF}, {95, 0xFFF1EFFF}, {90, 0xFFE0E0FF},
                                               {80, 0xFFBEC2FF},  {70, 0xFF9DA3FF}, {60, 0xFF7C84FF},
                                               {50, 0xFF5A64FF},  {40, 0xFF343DFF}, {30, 0xFF0000EF},
                                               {20, 0xFF0001AC},  {10, 0xFF00006E}, {0, 0xFF000000}};
        for (const auto &[tone, argb] : tones)
            QTest::addRow("T%d", tone) << tone << argb;
    }
    void tonesOfBlue()
    {
        QFETCH(int, tone);
        QFETCH(quint32, expected);
        // Each row rebuilds the palette from the same seed and reads one tone.
        QCOMPARE(hex(TonalPalette::fromArgb(0xFF0000FF).tone(tone)), hex(expected));
    }

    void tonalSpotOfBlue_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("role");
        QTest::addColumn<quint32>("expected");
        // Each entry holds a role name, its light colour and its dark colour, giving two rows per
        // role and 18 in all.
        const QList<std::tuple<const char *, quint32, quint32>> roles{
            {"primary", 0xFF555992, 0xFFBEC2FF},
            {"primaryContainer", 0xFFE0E0FF, 0xFF3E4278},
            {"onPrimaryContainer", 0xFF11144B, 0xFFE0E0FF},
            {"surface", 0xFFFBF8FF, 0xFF131318},
            {"onSurface", 0xFF1B1B21, 0xFFE4E1E9},
            {"error", 0xFFBA1A1A, 0xFFFFB4AB},
            {"onError", 0xFFFFFFFF, 0xFF690005},
            {"errorContainer", 0xFFFFDAD6, 0xFF93000A},
            {"onErrorContainer", 0xFF410002, 0xFFFFDAD6},
        };
        for (const auto &[name, light, dark] : roles) {
            QTest::addRow("light %s", name) << false << QString::fromLatin1(name) << light;
            QTest::addRow("dark %s", name) << true << QString::fromLatin1(name) << dark;
        }
    }
    void tonalSpotOfBlue()
    {
        QFETCH(bool, dark);
        QFETCH(QString, role);
        QFETCH(quint32, expected);
        // The scheme is built from the same pure-blue seed as tonesOfBlue.
        const ColorScheme scheme = ColorScheme::fromSeed(0xFF0000FF, dark ? Brightness::Dark : Brightness::Light);
        // The leading :: reaches the helper, which the local QString named role would otherwise
        // hide.
        QCOMPARE(hex(::role(scheme, role)), hex(expected));
    }

    // The surface containers step from the page towards the text: lighter to
    // darker in the light scheme, darker to lighter in the dark one, each a
    // near-grey of the seed's hue.
    void surfaceContainersAreOrdered_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void surfaceContainersAreOrdered()
    {
        QFETCH(bool, dark);
        // The seed is a mid-tone green, so the test uses neither a primary nor a grey.
        const ColorScheme s = ColorScheme::fromSeed(0xFF7FA88B, dark ? Brightness::Dark : Brightness::Light);
        const QList<Argb> steps{s.surfaceContainerLowest, s.surfaceContainerLow, s.surfaceContainer,
                                s.surfaceContainerHigh, s.surfaceContainerHighest};
        // Compares each of the five containers with the one before, four comparisons in all, each
        // strict.
        for (qsizetype i = 1; i < steps.size(); ++i) {
            const double before = lstarFromArgb(steps[i - 1]);
            const double after = lstarFromArgb(steps[i]);
            QVERIFY2(dark ? after > before : after < before, qPrintable(hex(steps[i])));
            // The chroma limit is checked for every step except the lowest, because the loop
            // starts at index 1.
            QVERIFY(Hct::fromArgb(steps[i]).chroma() < 8.0);
        }
        // Dim and bright sit on either side of surface, allowing equality, in both brightnesses.
        QVERIFY(lstarFromArgb(s.surfaceDim) <= lstarFromArgb(s.surface));
        QVERIFY(lstarFromArgb(s.surfaceBright) >= lstarFromArgb(s.surface));
    }
};

// Adds the class to the registry that runAll walks.
VELMORA_TEST(TestColorScience)

#include "test_color_science.moc"

/*
 * Owns a start scheme, a target scheme and a progress from 0 to 1 that a QVariantAnimation
 * advances. Every colour getter blends one role of the two schemes by that progress, and a single
 * colorsChanged signal notifies all colour properties at once. setPalette and setSystemDark
 * rebuild the target and restart the blend from the colours currently shown. The type scale,
 * state-layer opacities and font families are fixed values marked CONSTANT.
 */
#pragma once

// The active colour scheme for QML, as the singleton `Theme`. Colour roles
// are properties named after the Material 3 roles. A change of palette or of
// brightness blends every colour over the same 200 ms here in C++, so all
// bindings move together instead of each view animating on its own.

#include "core/theme/app_palette.h"
#include "core/theme/color_scheme.h"

#include <QColor>
#include <QObject>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// Every colour property notifies through colorsChanged, so QML re-reads them all together on each
// animation step.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor primary READ primary NOTIFY colorsChanged)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY colorsChanged)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSecondary READ onSecondary NOTIFY colorsChanged)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSecondaryContainer READ onSecondaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY colorsChanged)
    Q_PROPERTY(QColor onTertiary READ onTertiary NOTIFY colorsChanged)
    Q_PROPERTY(QColor tertiaryContainer READ tertiaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor onTertiaryContainer READ onTertiaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor error READ error NOTIFY colorsChanged)
    Q_PROPERTY(QColor onError READ onError NOTIFY colorsChanged)
    Q_PROPERTY(QColor errorContainer READ errorContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor onErrorContainer READ onErrorContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceVariant READ surfaceVariant NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceDim READ surfaceDim NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceBright READ surfaceBright NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceContainerLowest READ surfaceContainerLowest NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceContainerLow READ surfaceContainerLow NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceContainer READ surfaceContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceContainerHigh READ surfaceContainerHigh NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceContainerHighest READ surfaceContainerHighest NOTIFY colorsChanged)
    Q_PROPERTY(QColor outline READ outline NOTIFY colorsChanged)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant NOTIFY colorsChanged)
    Q_PROPERTY(QColor inverseSurface READ inverseSurface NOTIFY colorsChanged)
    Q_PROPERTY(QColor onInverseSurface READ onInverseSurface NOTIFY colorsChanged)
    Q_PROPERTY(QColor inversePrimary READ inversePrimary NOTIFY colorsChanged)
    Q_PROPERTY(QColor shadow READ shadow NOTIFY colorsChanged)
    Q_PROPERTY(QColor scrim READ scrim NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceTint READ surfaceTint NOTIFY colorsChanged)
    Q_PROPERTY(QColor good READ good NOTIFY colorsChanged)
    Q_PROPERTY(QColor fair READ fair NOTIFY colorsChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(bool animating READ animating NOTIFY animatingChanged)
    Q_PROPERTY(QColor disabledContent READ disabledContent NOTIFY colorsChanged)
    Q_PROPERTY(QColor disabledContainer READ disabledContainer NOTIFY colorsChanged)
    // The type scale (pixel sizes of the Material 3 roles this app uses).
    Q_PROPERTY(int headlineSmall READ headlineSmall CONSTANT)
    Q_PROPERTY(int titleLarge READ titleLarge CONSTANT)
    Q_PROPERTY(int titleMedium READ titleMedium CONSTANT)
    Q_PROPERTY(int titleSmall READ titleSmall CONSTANT)
    Q_PROPERTY(int bodyLarge READ bodyLarge CONSTANT)
    Q_PROPERTY(int bodyMedium READ bodyMedium CONSTANT)
    Q_PROPERTY(int bodySmall READ bodySmall CONSTANT)
    Q_PROPERTY(int labelLarge READ labelLarge CONSTANT)
    Q_PROPERTY(int labelMedium READ labelMedium CONSTANT)
    Q_PROPERTY(int labelSmall READ labelSmall CONSTANT)
    // State layers: the content colour over a control, at these strengths.
    Q_PROPERTY(qreal hoverOpacity READ hoverOpacity CONSTANT)
    Q_PROPERTY(qreal focusOpacity READ focusOpacity CONSTANT)
    Q_PROPERTY(qreal pressedOpacity READ pressedOpacity CONSTANT)
    Q_PROPERTY(qreal disabledOpacity READ disabledOpacity CONSTANT)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(QString iconFontFamily READ iconFontFamily CONSTANT)

public:
    // The constructor sets the animation's duration from this value.
    static constexpr int transitionMs = 200;

    // Starts on the Light scheme of the default palette with progress 1, so nothing animates until
    // a setter changes something.
    explicit Theme(QObject *parent = nullptr);

    // The palette the schemes are built from, and whether the system asks for dark.
    void setPalette(AppPalette palette);
    // An equal value is ignored. Otherwise the target is rebuilt, and darkChanged follows
    // colorsChanged.
    void setSystemDark(bool dark);
    // This is the palette of the target scheme. A palette change is announced only through
    // colorsChanged.
    [[nodiscard]] AppPalette palette() const { return m_palette; }
    [[nodiscard]] bool dark() const { return m_dark; }

    // Ends a running blend at its target (start-up applies its first values this way).
    void finishTransition();
    // True only while the animation state is Running. animatingChanged fires on every state
    // change.
    [[nodiscard]] bool animating() const;

    // The scheme being blended towards, and the blend as it is now.
    [[nodiscard]] const ColorScheme &scheme() const { return m_to; }
    // Returns a copy with every role blended by the current progress. It equals scheme() once a
    // blend has ended.
    [[nodiscard]] ColorScheme current() const;

    // Each role getter blends the start and target values of that one role, so during a blend it
    // returns an in-between colour.
    [[nodiscard]] QColor primary() const { return blend(&ColorScheme::primary); }
    [[nodiscard]] QColor onPrimary() const { return blend(&ColorScheme::onPrimary); }
    [[nodiscard]] QColor primaryContainer() const { return blend(&ColorScheme::primaryContainer); }
    [[nodiscard]] QColor onPrimaryContainer() const { return blend(&ColorScheme::onPrimaryContainer); }
    [[nodiscard]] QColor secondary() const { return blend(&ColorScheme::secondary); }
    [[nodiscard]] QColor onSecondary() const { return blend(&ColorScheme::onSecondary); }
    [[nodiscard]] QColor secondaryContainer() const { return blend(&ColorScheme::secondaryContainer); }
    [[nodiscard]] QColor onSecondaryContainer() const { return blend(&ColorScheme::onSecondaryContainer); }
    [[nodiscard]] QColor tertiary() const { return blend(&ColorScheme::tertiary); }
    [[nodiscard]] QColor onTertiary() const { return blend(&ColorScheme::onTertiary); }
    [[nodiscard]] QColor tertiaryContainer() const { return blend(&ColorScheme::tertiaryContainer); }
    [[nodiscard]] QColor onTertiaryContainer() const { return blend(&ColorScheme::onTertiaryContainer); }
    [[nodiscard]] QColor error() const { return blend(&ColorScheme::error); }
    [[nodiscard]] QColor onError() const { return blend(&ColorScheme::onError); }
    [[nodiscard]] QColor errorContainer() const { return blend(&ColorScheme::errorContainer); }
    [[nodiscard]] QColor onErrorContainer() const { return blend(&ColorScheme::onErrorContainer); }
    [[nodiscard]] QColor surface() const { return blend(&ColorScheme::surface); }
    [[nodiscard]] QColor onSurface() const { return blend(&ColorScheme::onSurface); }
    [[nodiscard]] QColor surfaceVariant() const { return blend(&ColorScheme::surfaceVariant); }
    [[nodiscard]] QColor onSurfaceVariant() const { return blend(&ColorScheme::onSurfaceVariant); }
    [[nodiscard]] QColor surfaceDim() const { return blend(&ColorScheme::surfaceDim); }
    [[nodiscard]] QColor surfaceBright() const { return blend(&ColorScheme::surfaceBright); }
    [[nodiscard]] QColor surfaceContainerLowest() const { return blend(&ColorScheme::surfaceContainerLowest); }
    [[nodiscard]] QColor surfaceContainerLow() const { return blend(&ColorScheme::surfaceContainerLow); }
    [[nodiscard]] QColor surfaceContainer() const { return blend(&ColorScheme::surfaceContainer); }
    [[nodiscard]] QColor surfaceContainerHigh() const { return blend(&ColorScheme::surfaceContainerHigh); }
    [[nodiscard]] QColor surfaceContainerHighest() const { return blend(&ColorScheme::surfaceContainerHighest); }
    [[nodiscard]] QColor outline() const { return blend(&ColorScheme::outline); }
    [[nodiscard]] QColor outlineVariant() const { return blend(&ColorScheme::outlineVariant); }
    [[nodiscard]] QColor inverseSurface() const { return blend(&ColorScheme::inverseSurface); }
    [[nodiscard]] QColor onInverseSurface() const { return blend(&ColorScheme::onInverseSurface); }
    [[nodiscard]] QColor inversePrimary() const { return blend(&ColorScheme::inversePrimary); }
    [[nodiscard]] QColor shadow() const { return blend(&ColorScheme::shadow); }
    [[nodiscard]] QColor scrim() const { return blend(&ColorScheme::scrim); }
    [[nodiscard]] QColor surfaceTint() const { return blend(&ColorScheme::surfaceTint); }
    // Blended from the separate m_fromGood start, not from a scheme role.
    [[nodiscard]] QColor good() const;
    [[nodiscard]] QColor fair() const;
    // The fixed alpha of 0.38 replaces onSurface's own alpha, whatever that was mid-blend.
    [[nodiscard]] QColor disabledContent() const { return withAlpha(onSurface(), 0.38); }
    [[nodiscard]] QColor disabledContainer() const { return withAlpha(onSurface(), 0.12); }
    [[nodiscard]] static int headlineSmall() { return 24; }
    [[nodiscard]] static int titleLarge() { return 22; }
    [[nodiscard]] static int titleMedium() { return 16; }
    [[nodiscard]] static int titleSmall() { return 14; }
    [[nodiscard]] static int bodyLarge() { return 16; }
    [[nodiscard]] static int bodyMedium() { return 14; }
    [[nodiscard]] static int bodySmall() { return 12; }
    [[nodiscard]] static int labelLarge() { return 14; }
    [[nodiscard]] static int labelMedium() { return 12; }
    [[nodiscard]] static int labelSmall() { return 11; }
    // Opacities are on 0..1. Focus and pressed share 0.10.
    [[nodiscard]] static qreal hoverOpacity() { return 0.08; }
    [[nodiscard]] static qreal focusOpacity() { return 0.10; }
    [[nodiscard]] static qreal pressedOpacity() { return 0.10; }
    [[nodiscard]] static qreal disabledOpacity() { return 0.38; }
    // `color` at strength `alpha` (0 to 1).
    Q_INVOKABLE static QColor withAlpha(const QColor &color, qreal alpha)
    {
        // setAlphaF sets the alpha rather than scaling it, so a half-transparent input given alpha
        // 0.38 ends at 0.38, not 0.19.
        QColor c = color;
        c.setAlphaF(static_cast<float>(alpha));
        return c;
    }
    [[nodiscard]] static QString fontFamily() { return QStringLiteral("Inter"); }
    [[nodiscard]] static QString iconFontFamily() { return QStringLiteral("Material Icons"); }

    // The colour of a quality rating ("good", "fair", "poor"; muted text otherwise).
    Q_INVOKABLE QColor forRating(const QString &rating) const;

signals:
    // Emitted on each animation step and on each retarget or finishTransition.
    void colorsChanged();
    // Emitted only by setSystemDark, and only after the value actually changes.
    void darkChanged();
    // Emitted whenever the animation changes state, including start and stop.
    void animatingChanged();

private:
    // Snapshots the on-screen colours into the start fields, rebuilds the target from m_palette
    // and m_dark, and restarts the animation from 0.
    void retarget();
    // Blends the role named by the member pointer between m_from and m_to by m_progress.
    [[nodiscard]] QColor blend(color::Argb ColorScheme::*role) const;

    // Passed together with m_dark to AppTheme::forBrightness to build every target.
    AppPalette m_palette = palettes::defaultPalette;
    // False matches the Light scheme that the constructor builds.
    bool m_dark = false;
    // Start of the blend. After a retarget it holds the blended scheme that was on screen, not a
    // scheme built by fromSeed.
    ColorScheme m_from;
    // Target of the blend, returned by scheme(). finishTransition copies it into m_from.
    ColorScheme m_to;
    // The rating colours are not scheme roles; their starting point is kept apart.
    color::Argb m_fromGood = 0;
    // Reset to AppTheme::fair(m_to) whenever a blend is finished early.
    color::Argb m_fromFair = 0;
    // 0 means all start and 1 means all target. It starts at 1, so the getters return m_to before
    // any blend.
    double m_progress = 1.0;
    // Its valueChanged handler copies each value into m_progress. retarget stops and restarts it.
    QVariantAnimation m_animation;
};

// One channel-wise blend of two ARGB colours (t from 0 to 1).
color::Argb blendArgb(color::Argb from, color::Argb to, double t);

} // namespace velmora

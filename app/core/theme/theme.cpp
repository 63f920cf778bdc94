/*
 * Animates between two ColorSchemes through a progress value written by the animation. Each getter
 * blends one role of the start and target schemes by that progress. retarget freezes whatever is
 * on screen as the new start before switching to a new target scheme.
 */
#include "core/theme/theme.h"

#include "core/theme/app_theme.h"

#include <cmath>

namespace velmora {

color::Argb blendArgb(color::Argb from, color::Argb to, double t)
{
    if (t <= 0.0)
        return from;
    if (t >= 1.0)
        return to;
    auto channel = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
    const auto alpha = static_cast<color::Argb>(channel(color::alphaOf(from), color::alphaOf(to)));
    // argbFromRgb forces alpha to 0xFF, so that byte is masked off and the blended alpha is put in
    // its place.
    return (alpha << 24)
        | (color::argbFromRgb(channel(color::redOf(from), color::redOf(to)),
                              channel(color::greenOf(from), color::greenOf(to)),
                              channel(color::blueOf(from), color::blueOf(to)))
           & 0x00FFFFFFu);
}

Theme::Theme(QObject *parent) : QObject(parent)
{
    m_to = AppTheme::forBrightness(m_palette, Brightness::Light);
    m_from = m_to;
    m_fromGood = AppTheme::good(m_to);
    m_fromFair = AppTheme::fair(m_to);
    // Progress runs from 0 to 1, and each step makes QML re-read every colour through
    // colorsChanged.
    m_animation.setDuration(transitionMs);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toDouble();
        emit colorsChanged();
    });
    connect(&m_animation, &QAbstractAnimation::stateChanged, this, [this] { emit animatingChanged(); });
}

void Theme::setPalette(AppPalette palette)
{
    if (palette == m_palette)
        return;
    m_palette = palette;
    retarget();
}

void Theme::setSystemDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    retarget();
    emit darkChanged();
}

void Theme::retarget()
{
    // A change in the middle of a blend starts from what is on screen now.
    m_fromGood = good().rgba();
    m_fromFair = fair().rgba();
    m_from = current();
    // The snapshots above use the old target and progress, so the target may only be replaced
    // after them.
    m_to = AppTheme::forBrightness(m_palette, m_dark ? Brightness::Dark : Brightness::Light);
    m_progress = 0.0;
    // start() does nothing on a running animation, so stop() comes first to restart the blend from
    // 0.
    m_animation.stop();
    m_animation.start();
    emit colorsChanged();
}

void Theme::finishTransition()
{
    // Nothing is left to do once a blend has finished on its own.
    if (!animating() && m_progress >= 1.0)
        return;
    m_animation.stop();
    m_progress = 1.0;
    m_from = m_to;
    m_fromGood = AppTheme::good(m_to);
    m_fromFair = AppTheme::fair(m_to);
    emit colorsChanged();
}

bool Theme::animating() const
{
    return m_animation.state() == QAbstractAnimation::Running;
}

ColorScheme Theme::current() const
{
    // Starting from m_to carries over the target's brightness, which colorRoles does not cover.
    ColorScheme blended = m_to;
    for (const auto &role : colorRoles)
        blended.*role.member = blendArgb(m_from.*role.member, m_to.*role.member, m_progress);
    return blended;
}

QColor Theme::blend(color::Argb ColorScheme::*role) const
{
    return QColor::fromRgba(blendArgb(m_from.*role, m_to.*role, m_progress));
}

QColor Theme::good() const
{
    return QColor::fromRgba(blendArgb(m_fromGood, AppTheme::good(m_to), m_progress));
}

QColor Theme::fair() const
{
    return QColor::fromRgba(blendArgb(m_fromFair, AppTheme::fair(m_to), m_progress));
}

QColor Theme::forRating(const QString &rating) const
{
    // good and fair have their own kept starting points. Other ratings take both ends from the
    // schemes through AppTheme::forRating.
    if (rating == QLatin1String("good"))
        return good();
    if (rating == QLatin1String("fair"))
        return fair();
    return QColor::fromRgba(
        blendArgb(AppTheme::forRating(m_from, rating), AppTheme::forRating(m_to, rating), m_progress));
}

} // namespace velmora

/*
 * Once its QML component completes, finds the engine's provider Container and the Theme singleton,
 * then binds them. bind copies the system dark setting and the palette into the theme and follows
 * later changes of both. finishTransition then makes the first values apply at once instead of
 * blending.
 */
#include "features/root/theme_binding.h"

#include "providers/theme_providers.h"
#include "core/provider_scope.h"
#include "core/theme/theme.h"

#include <QQmlEngine>

namespace velmora {

ThemeBinding::ThemeBinding(QObject *parent) : QObject(parent) {}

void ThemeBinding::bind(Theme &theme, Container &container)
{
    const std::shared_ptr<SystemAppearance> appearance = container.read(systemAppearanceProvider);
    theme.setSystemDark(appearance->prefersDark());
    QObject::connect(appearance.get(), &SystemAppearance::changed, &theme, &Theme::setSystemDark);

    theme.setPalette(container.read(paletteProvider));
    container.listen(paletteProvider, &theme, [&theme](AppPalette palette) { theme.setPalette(palette); });
    theme.finishTransition();
}

void ThemeBinding::componentComplete()
{
    QQmlEngine *engine = qmlEngine(this);
    Container *container = ProviderScope::of(engine);
    // Outside a QML engine or without a provider scope, nothing is bound.
    if (!engine || !container)
        return;
    const int typeId = qmlTypeId("Velmora.Core", 1, 0, "Theme");
    if (auto *theme = engine->singletonInstance<Theme *>(typeId))
        bind(*theme, *container);
}

} // namespace velmora

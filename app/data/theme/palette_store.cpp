#include "data/theme/palette_store.h"

#include "core/task.h"
#include "data/platform/preference_store.h"

namespace velmora {

PaletteStore::PaletteStore(std::shared_ptr<PreferenceStore> preferences, Logger logger)
    : m_preferences(std::move(preferences)), m_logger(std::move(logger))
{
}

QCoro::Task<AppPalette> PaletteStore::read()
{
    try {
        co_return palettes::fromId(m_preferences->getString(QString::fromLatin1(key)));
    } catch (...) {
        m_logger.warning(QStringLiteral("could not read the saved palette"), std::current_exception());
    }
    co_return palettes::defaultPalette;
}

QCoro::Task<> PaletteStore::write(AppPalette palette)
{
    try {
        m_preferences->setString(QString::fromLatin1(key), palettes::id(palette));
    } catch (...) {
        m_logger.warning(QStringLiteral("could not save the palette choice"), std::current_exception());
    }
    co_return;
}

PaletteNotifier::PaletteNotifier(std::shared_ptr<PaletteStore> store)
    : StateNotifier<AppPalette>(palettes::defaultPalette), m_store(std::move(store))
{
    spawn(load());
}

QCoro::Task<> PaletteNotifier::load()
{
    const auto self = guardOf(this, m_life);
    const std::shared_ptr<PaletteStore> store = m_store;
    const AppPalette stored = co_await store->read();
    if (!self || !self->mounted())
        co_return;
    self->setState(stored);
}

QCoro::Task<> PaletteNotifier::select(AppPalette palette)
{
    setState(palette);
    const std::shared_ptr<PaletteStore> store = m_store;
    co_await store->write(palette);
}

} // namespace velmora

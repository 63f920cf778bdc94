#pragma once

// Keeps the user's palette choice in the preference store, and holds the
// current palette for the rest of the run.

#include "core/async/guard.h"
#include "core/logging.h"
#include "core/provider_container.h"
#include "core/theme/app_palette.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace velmora {

class PreferenceStore;

class PaletteStore {
public:
    static constexpr auto key = "velmora.palette";

    PaletteStore(std::shared_ptr<PreferenceStore> preferences, Logger logger);
    virtual ~PaletteStore() = default;
    PaletteStore(const PaletteStore &) = delete;
    PaletteStore &operator=(const PaletteStore &) = delete;
    PaletteStore(PaletteStore &&) = delete;
    PaletteStore &operator=(PaletteStore &&) = delete;

    // The stored palette; greenOrange when there is none or it cannot be read.
    virtual QCoro::Task<AppPalette> read();
    // Stores the choice; a failure is logged, never thrown.
    virtual QCoro::Task<> write(AppPalette palette);

protected:
    [[nodiscard]] const Logger &logger() const { return m_logger; }

private:
    std::shared_ptr<PreferenceStore> m_preferences;
    Logger m_logger;
};

class PaletteNotifier : public StateNotifier<AppPalette> {
public:
    // Starts with the default palette and reads the stored one at once; the
    // stored one wins over a choice made while it was being read.
    explicit PaletteNotifier(std::shared_ptr<PaletteStore> store);
    ~PaletteNotifier() override = default;
    PaletteNotifier(const PaletteNotifier &) = delete;
    PaletteNotifier &operator=(const PaletteNotifier &) = delete;
    PaletteNotifier(PaletteNotifier &&) = delete;
    PaletteNotifier &operator=(PaletteNotifier &&) = delete;

    // Makes the palette current at once, then saves it.
    QCoro::Task<> select(AppPalette palette);

private:
    QCoro::Task<> load();

    std::shared_ptr<PaletteStore> m_store;
    Lifetime m_life;
};

} // namespace velmora

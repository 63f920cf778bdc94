/*
 * Backs the options dialog: one model row per palette, marking the selected one, plus whether the
 * video section is shown. Once attached, the state watches the palette provider and rebuilds its
 * rows whenever it changes; selecting a row by id stores that palette through the provider's
 * notifier.
 */
#include "features/settings/options_dialog.h"

#include "core/screen/pages.h"
#include "providers/theme_providers.h"
#include "providers/voice_providers.h"

VELMORA_PAGE(optionsDialog, "qrc:/qt/qml/Velmora/Settings/OptionsDialog.qml")

namespace velmora {

using namespace Qt::StringLiterals;

// Yields one row per known palette, in the order of palettes::all(). A palette without a second
// colour gets an invalid QColor, which the model exposes as twoColors false.
QList<PaletteRow> paletteRows(AppPalette current)
{
    QList<PaletteRow> rows;
    for (const AppPaletteInfo &p : palettes::all()) {
        // The default names itself in its row.
        const QString subtitle =
            p.value == palettes::defaultPalette ? p.description + u" \u00b7 Default"_s : p.description;
        rows.append({p.id, p.label, subtitle, QColor::fromRgba(p.firstColor),
                     p.secondColor ? QColor::fromRgba(*p.secondColor) : QColor(), p.value == current});
    }
    return rows;
}

// Rows are keyed by palette id, and each named role reads one field of a row.
OptionsDialogState::OptionsDialogState(QObject *parent)
    : ScreenState(parent),
      m_palettes([](const PaletteRow &r) { return r.id; },
                 {{"paletteId", [](const PaletteRow &r) { return QVariant(r.id); }},
                  {"title", [](const PaletteRow &r) { return QVariant(r.title); }},
                  {"subtitle", [](const PaletteRow &r) { return QVariant(r.subtitle); }},
                  {"firstColor", [](const PaletteRow &r) { return QVariant(r.firstColor); }},
                  {"secondColor", [](const PaletteRow &r) { return QVariant(r.secondColor); }},
                  {"twoColors", [](const PaletteRow &r) { return QVariant(r.secondColor.isValid()); }},
                  {"selected", [](const PaletteRow &r) { return QVariant(r.selected); }}},
                 this)
{
}

void OptionsDialogState::onAttached()
{
    watch(paletteProvider, [this](const auto &) { update(); });
    update();
}

void OptionsDialogState::update()
{
    // Rebuilt on palette change so that exactly the current palette's row has selected set.
    m_palettes.setItems(paletteRows(read(paletteProvider)));
    // Read again on each update rather than only once at attachment.
    m_videoShown = read(platformCapabilitiesProvider).share;
    emit changed();
}

void OptionsDialogState::selectPalette(const QString &id)
{
    // Before attachment there is no provider to update, so the call does nothing.
    if (!container())
        return;
    for (const AppPaletteInfo &p : palettes::all()) {
        // An id that matches no palette changes nothing.
        if (p.id == id) {
            startAction(notifier(paletteProvider).select(p.value));
            return;
        }
    }
}

} // namespace velmora

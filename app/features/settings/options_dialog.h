#pragma once

// The options dialog: its title, the palette rows, and which sections it
// shows. The sections have states of their own (capture_section_screens.h,
// features/update).

#include "core/screen/list_model.h"
#include "core/screen/screen_state.h"
#include "core/theme/app_palette.h"

#include <QColor>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// One palette as its row shows it.
struct PaletteRow {
    QString id;
    QString title;
    QString subtitle;
    QColor firstColor;
    QColor secondColor; // invalid for a palette of one colour
    bool selected = false;
};

// The rows in the order they are offered, the current one selected.
QList<PaletteRow> paletteRows(AppPalette current);

class OptionsDialogState : public velmora::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString doneLabel READ doneLabel CONSTANT)
    Q_PROPERTY(QString themeHeading READ themeHeading CONSTANT)
    Q_PROPERTY(QString themeExplanation READ themeExplanation CONSTANT)
    Q_PROPERTY(velmora::ListModelBase *palettes READ palettes CONSTANT)
    // The video section only where the screen can be shared.
    Q_PROPERTY(bool videoShown READ videoShown NOTIFY changed)

public:
    explicit OptionsDialogState(QObject *parent = nullptr);

    [[nodiscard]] static QString title() { return QStringLiteral("Options"); }
    [[nodiscard]] static QString doneLabel() { return QStringLiteral("Done"); }
    [[nodiscard]] static QString themeHeading() { return QStringLiteral("Theme"); }
    [[nodiscard]] static QString themeExplanation()
    {
        return QStringLiteral(
            "Sage & apricot is the default. Applies immediately, and light and follow your system setting.");
    }
    [[nodiscard]] ListModelBase *palettes() { return &m_palettes; }
    [[nodiscard]] const ListModel<PaletteRow> &paletteModel() const { return m_palettes; }
    [[nodiscard]] bool videoShown() const { return m_videoShown; }

    // Makes the palette with this id current (the interface changes colour at once).
    Q_INVOKABLE void selectPalette(const QString &id);

signals:
    void changed();

protected:
    void onAttached() override;

private:
    void update();

    ListModel<PaletteRow> m_palettes;
    bool m_videoShown = false;
};

} // namespace velmora

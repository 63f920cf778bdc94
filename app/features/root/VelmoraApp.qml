import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora.Core
import Velmora.Root

// The root of the window: the theme, the root screen and the message banner host.
// Stock controls follow the active scheme through the Material attached
// properties; everything below inherits the Inter font from this control.
Control {
    id: app
    objectName: "velmoraApp"

    padding: 0
    font.family: Theme.fontFamily

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.accent: Theme.primary
    Material.primary: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.onSurface

    background: Rectangle {
        objectName: "pageBackground"
        color: Theme.surface
    }

    ThemeBinding {}

    // A message banner takes its place at the top and moves the screen down
    // while it shows, so that it never covers the screen's own controls.
    contentItem: ColumnLayout {
        spacing: 0

        MessageHost {
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
        }

        RootRouterView {
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}

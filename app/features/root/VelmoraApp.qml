import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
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

    contentItem: RootRouterView {}

    // Transient messages float over whichever screen is shown.
    MessageHost {
        anchors.fill: parent
        z: 1
    }
}

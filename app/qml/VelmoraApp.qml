import QtQuick
import QtQuick.Controls.Material

// The root of the window: theme, the root screen and the message banner host.
Item {
    id: app
    objectName: "velmoraApp"

    Material.theme: Material.Light
    Material.accent: "#7FA88B"

    Rectangle {
        anchors.fill: parent
        color: "#F8FAF6"
    }

    RootRouterView {
        anchors.fill: parent
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora.Core
import Velmora.Shell

// The live connection's trouble, as a strip above the main area; no space
// at all while connected.
Rectangle {
    id: banner
    objectName: "connectionBanner"

    readonly property color amber: Theme.dark ? "#FFD43B" : "#E8A33D"
    readonly property bool disconnected: bannerState.kind === ConnectionBannerState.Disconnected

    visible: bannerState.kind !== ConnectionBannerState.Hidden
    implicitHeight: visible ? 28 : 0
    color: disconnected ? Theme.errorContainer : Theme.withAlpha(amber, 0.18)

    ConnectionBannerState {
        id: bannerState
        // The text's room: the strip less its margins, spinner and spacing.
        availableWidth: banner.width - 52
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 8
        BusyIndicator {
            implicitWidth: 16
            implicitHeight: 16
            padding: 0
            running: banner.visible
            Material.accent: banner.disconnected ? Theme.error : banner.amber
            Accessible.ignored: true
        }
        PlainText {
            id: text
            objectName: "connectionBannerText"
            Layout.fillWidth: true
            text: bannerState.text
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: Theme.bodySmall
            color: banner.disconnected ? Theme.onErrorContainer : Theme.onSurface
            Accessible.role: Accessible.AlertMessage
        }
    }
}

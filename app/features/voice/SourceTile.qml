import QtQuick
import QtQuick.Layouts
import Velmora.Core

// One screen or window: its picture on black (a desktop icon without one) and
// its name on one line. The chosen tile is tinted and framed in the secondary
// colour with its name in bold.
Rectangle {
    id: tile

    required property var modelData
    property string chosenId
    readonly property bool chosen: tile.modelData.id === tile.chosenId

    signal picked(string sourceId)

    objectName: "sourceTile_" + tile.modelData.id
    radius: 10
    color: tile.chosen ? Qt.rgba(Theme.secondary.r, Theme.secondary.g, Theme.secondary.b, 0.16) : "transparent"
    border.width: tile.chosen ? 2 : 1
    border.color: tile.chosen ? Theme.secondary : Theme.outlineVariant

    Accessible.role: Accessible.RadioButton
    Accessible.name: tile.modelData.name
    Accessible.checkable: true
    Accessible.checked: tile.chosen
    Accessible.onPressAction: tile.picked(tile.modelData.id)

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 6
        spacing: 4

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 6
            color: "black"
            clip: true
            Image {
                anchors.fill: parent
                anchors.margins: 2
                visible: tile.modelData.thumbnail.length > 0
                source: tile.modelData.thumbnail
                fillMode: Image.PreserveAspectFit
                asynchronous: false
            }
            Icon {
                anchors.centerIn: parent
                visible: tile.modelData.thumbnail.length === 0
                name: "desktop_windows"
                size: 32
                color: "white"
            }
        }
        PlainText {
            Layout.fillWidth: true
            text: tile.modelData.name
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: Theme.bodySmall
            font.bold: tile.chosen
            Accessible.ignored: true
        }
    }

    TapHandler {
        onTapped: tile.picked(tile.modelData.id)
    }
}

import QtQuick
import Velmora.Core

// One palette of the options: its swatches, label and description; the
// current one highlighted with a check mark at the end.
ListRow {
    id: row

    property color first
    property color second
    property bool hasSecond: false

    Accessible.role: Accessible.RadioButton
    Accessible.checkable: true
    Accessible.checked: row.highlighted

    // Room for the swatches before the text and the mark after it.
    leftPadding: 16 + 40 + 10
    rightPadding: 16 + 24 + 10

    // Swatches: a 40-pixel box, one 16-pixel circle per colour, 4 apart.
    Item {
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        width: 40
        height: 16
        Rectangle {
            x: 0
            width: 16
            height: 16
            radius: 8
            color: row.first
        }
        Rectangle {
            x: 20
            visible: row.hasSecond
            width: 16
            height: 16
            radius: 8
            color: row.second
        }
    }
    Icon {
        objectName: "paletteSelectedMark"
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        visible: row.highlighted
        name: "check"
        color: Theme.secondary
    }
}

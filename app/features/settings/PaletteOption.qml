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

    // Swatches: a 40-pixel box, one 16-pixel circle per colour, 4 apart.
    leading: Component {
        Item {
            implicitWidth: 40
            implicitHeight: 16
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
    }
    trailing: Component {
        Icon {
            objectName: "paletteSelectedMark"
            visible: row.highlighted
            name: "check"
            color: Theme.secondary
        }
    }
}

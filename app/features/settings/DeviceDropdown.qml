import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core

// A labelled drop-down of audio devices: "System default" first, then one
// entry per device (cut with an ellipsis when too long).
ColumnLayout {
    id: dropdown

    property string label
    property var choices: []
    property int shownIndex: 0
    readonly property alias box: combo

    signal chosen(int index)

    spacing: 4

    PlainText {
        Layout.fillWidth: true
        text: dropdown.label
        font.pixelSize: Theme.bodySmall
        color: Theme.onSurfaceVariant
    }
    DropdownBox {
        id: combo
        objectName: dropdown.objectName + "Box"
        Layout.fillWidth: true
        model: dropdown.choices
        currentIndex: dropdown.shownIndex
        Accessible.name: dropdown.label
        onActivated: (index) => dropdown.chosen(index)
    }
}

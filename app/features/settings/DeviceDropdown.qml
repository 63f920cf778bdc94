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
    ComboBox {
        id: combo
        objectName: dropdown.objectName + "Box"
        Layout.fillWidth: true
        model: dropdown.choices
        currentIndex: dropdown.shownIndex
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodyMedium
        Accessible.name: dropdown.label
        Accessible.description: combo.displayText
        onActivated: (index) => dropdown.chosen(index)

        background: Rectangle {
            implicitHeight: 40
            radius: 4
            color: Theme.surfaceContainerHighest
            border.width: combo.visualFocus ? 2 : 1
            border.color: combo.visualFocus ? Theme.primary : Theme.outlineVariant
        }

        delegate: ItemDelegate {
            id: entry
            required property int index
            required property string modelData
            objectName: "deviceEntry_" + entry.modelData
            width: entry.ListView.view ? entry.ListView.view.width : implicitWidth
            highlighted: entry.ListView.view !== null && entry.ListView.view.currentIndex === entry.index
            contentItem: PlainText {
                text: entry.modelData
                elide: Text.ElideRight
                Accessible.ignored: true
            }
            Accessible.name: entry.modelData
        }
    }
}

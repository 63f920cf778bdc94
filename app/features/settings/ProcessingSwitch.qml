import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core

// A dense switch row: the title, its help text under it, the switch at the end.
RowLayout {
    id: row

    property string title
    property string help
    property bool checked
    readonly property alias control: toggle

    signal toggled(bool on)

    spacing: 12

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2
        PlainText {
            Layout.fillWidth: true
            text: row.title
            wrapMode: Text.Wrap
        }
        PlainText {
            Layout.fillWidth: true
            text: row.help
            wrapMode: Text.Wrap
            font.pixelSize: Theme.bodySmall
            color: Theme.onSurfaceVariant
        }
    }
    Switch {
        id: toggle
        objectName: row.objectName + "Toggle"
        checked: row.checked
        Accessible.name: row.title
        Accessible.description: row.help
        onToggled: row.toggled(toggle.checked)
    }
}

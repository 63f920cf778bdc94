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

        // Drawn by hand: the style's knob carries a shadow effect that the
        // software renderer (machines without a GPU) cannot draw, which left
        // the track with no knob at all.
        indicator: Rectangle {
            implicitWidth: 44
            implicitHeight: 24
            x: toggle.width - width - toggle.rightPadding
            y: toggle.topPadding + (toggle.availableHeight - height) / 2
            radius: height / 2
            color: toggle.checked ? Theme.primary : Theme.surfaceContainerHighest
            border.width: toggle.checked ? 0 : 2
            border.color: Theme.outline
            opacity: toggle.enabled ? 1 : 0.38

            Rectangle {
                objectName: row.objectName + "Knob"
                width: toggle.checked ? 16 : 12
                height: width
                radius: width / 2
                x: toggle.checked ? parent.width - width - 4 : 6
                anchors.verticalCenter: parent.verticalCenter
                color: toggle.checked ? Theme.onPrimary : Theme.outline
                Behavior on x {
                    NumberAnimation {
                        duration: 120
                        easing.type: Easing.OutCubic
                    }
                }
            }
        }
    }
}

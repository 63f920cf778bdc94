import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Velmora.Core

// A 48-pixel rail tile with an icon, drawn like a community avatar; its
// tooltip is its name.
T.AbstractButton {
    id: control

    property string iconName
    property string tooltip
    property bool selected: false
    property bool busy: false

    implicitWidth: 48
    implicitHeight: 48

    Accessible.role: Accessible.Button
    Accessible.name: tooltip
    Accessible.selectable: true
    Accessible.selected: selected
    Accessible.onPressAction: if (control.enabled) control.clicked()
    Keys.onReturnPressed: if (control.enabled) control.clicked()
    Keys.onEnterPressed: if (control.enabled) control.clicked()

    background: Rectangle {
        radius: control.selected ? 14 : 24
        color: control.selected ? Theme.primary : Theme.surfaceContainerHighest
        Behavior on radius { NumberAnimation { duration: 150 } }
        StateLayer {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.onSurface
            hovered: control.enabled && control.hovered
            pressed: control.down
            focused: control.visualFocus
        }
    }
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            visible: !control.busy
            name: control.iconName
            size: 22
            color: control.selected ? Theme.onPrimary : Theme.onSurfaceVariant
        }
        BusyIndicator {
            anchors.centerIn: parent
            width: 22
            height: 22
            running: control.busy
            visible: control.busy
            Accessible.ignored: true
        }
    }
    ToolTip.visible: (hovered || visualFocus) && tooltip.length > 0
    ToolTip.delay: 400
    ToolTip.text: tooltip
}

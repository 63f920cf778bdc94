import QtQuick
import QtQuick.Templates as T
import Velmora.Core

// A round filled button of the call's controls, named by its tooltip.
// Highlighted: the error-container colours; otherwise neutral surface ones.
T.Button {
    id: control

    property string iconName
    property string tooltip
    property bool active: false

    implicitWidth: 48
    implicitHeight: 48

    Accessible.role: Accessible.Button
    Accessible.name: tooltip
    Accessible.checkable: true
    Accessible.checked: active
    Accessible.onPressAction: if (control.enabled) control.clicked()
    Keys.onReturnPressed: if (control.enabled) control.clicked()
    Keys.onEnterPressed: if (control.enabled) control.clicked()

    contentItem: Icon {
        name: control.iconName
        size: 22
        color: !control.enabled ? Theme.disabledContent
             : control.active ? Theme.onErrorContainer : Theme.onSurface
    }

    background: Rectangle {
        radius: width / 2
        color: !control.enabled ? Theme.disabledContainer
             : control.active ? Theme.errorContainer : Theme.surfaceContainerHighest
        StateLayer {
            anchors.fill: parent
            radius: width / 2
            color: control.active ? Theme.onErrorContainer : Theme.onSurface
            hovered: control.enabled && control.hovered
            pressed: control.down
            focused: control.visualFocus
        }
    }

    T.ToolTip {
        parent: control
        visible: (control.hovered || control.visualFocus) && control.tooltip.length > 0
        delay: 600
        y: -height - 6
        x: (control.width - width) / 2
        padding: 6
        contentItem: PlainText {
            text: control.tooltip
            Accessible.ignored: true
            font.pixelSize: Theme.bodySmall
            color: Theme.onInverseSurface
        }
        background: Rectangle {
            radius: 4
            color: Theme.inverseSurface
        }
    }
}

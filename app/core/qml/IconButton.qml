import QtQuick
import QtQuick.Templates as T
import Velmora.Core

// A round button showing one Material Icons glyph; its tooltip names it.
T.Button {
    id: control

    property string iconName
    property string tooltip
    property color contentColor: Theme.onSurfaceVariant

    implicitWidth: 36
    implicitHeight: 36
    padding: 8

    Accessible.role: Accessible.Button
    Accessible.name: tooltip
    // Assistive technology presses it like a click, and only when a click would.
    Accessible.onPressAction: if (control.enabled) control.clicked()
    Keys.onReturnPressed: if (control.enabled) control.clicked()
    Keys.onEnterPressed: if (control.enabled) control.clicked()

    contentItem: Icon {
        name: control.iconName
        color: control.enabled ? control.contentColor
                               : Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.38)
    }

    background: StateLayer {
        radius: width / 2
        color: control.contentColor
        hovered: control.enabled && control.hovered
        pressed: control.down
        focused: control.visualFocus
    }

    T.ToolTip {
        parent: control
        // Its name shows on keyboard focus too, where there is no pointer to hover.
        visible: (control.hovered || control.visualFocus) && control.tooltip.length > 0
        delay: 600
        y: control.height + 4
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

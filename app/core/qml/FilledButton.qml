import QtQuick
import QtQuick.Controls.Material
import QtQuick.Templates as T
import Velmora.Core

// The filled button: the primary colour with on-primary text, corners of 8.
// Padding is 20 across and 16 down, less the 8 that compact density takes
// from the height. A destructive use sets the container to the error colours.
// While busy, a small progress indicator takes the place of the text (the
// user of the button also disables it, so that it cannot be pressed again).
T.Button {
    id: control

    property color containerColor: Theme.primary
    property color contentColor: Theme.onPrimary
    property bool busy: false

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    leftPadding: 20
    rightPadding: 20
    topPadding: 16 - 8
    bottomPadding: 16 - 8

    font.family: Theme.fontFamily
    font.pixelSize: 14
    font.weight: Font.Medium
    // Labels are shown as written (the Material style would capitalise them).
    font.capitalization: Font.MixedCase

    Accessible.role: Accessible.Button
    Accessible.name: text
    // Assistive technology presses it like a click, and only when a click would.
    Accessible.onPressAction: if (control.enabled) control.clicked()
    Keys.onReturnPressed: if (control.enabled) control.clicked()
    Keys.onEnterPressed: if (control.enabled) control.clicked()

    // The label keeps its size while busy, so the button does not change width.
    contentItem: Text {
        textFormat: Text.PlainText
        readonly property color foreground: control.enabled
            ? control.contentColor
            : Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.38)

        text: control.text
        font: control.font
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: control.busy ? "transparent" : foreground

        BusyIndicator {
            objectName: "buttonProgress"
            anchors.centerIn: parent
            width: 18
            height: 18
            padding: 0
            visible: control.busy
            running: control.busy
            Material.accent: parent.foreground
            Accessible.ignored: true
        }
    }

    background: Rectangle {
        implicitWidth: 56
        implicitHeight: 32
        radius: 8
        color: control.enabled ? control.containerColor
                               : Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.12)

        StateLayer {
            anchors.fill: parent
            radius: parent.radius
            color: control.contentColor
            hovered: control.enabled && control.hovered
            pressed: control.down
            focused: control.visualFocus
        }
    }
}

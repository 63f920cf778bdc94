import QtQuick
import QtQuick.Templates as T
import Velmora.Core

// A text-only button in the primary colour (dialog actions, "Dismiss").
T.Button {
    id: control

    property color contentColor: Theme.primary

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    leftPadding: 12
    rightPadding: 12
    topPadding: 6
    bottomPadding: 6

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

    contentItem: Text {
        textFormat: Text.PlainText
        text: control.text
        font: control.font
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: control.enabled ? control.contentColor
                               : Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.38)
    }

    background: StateLayer {
        implicitWidth: 48
        implicitHeight: 32
        radius: 8
        color: control.contentColor
        hovered: control.enabled && control.hovered
        pressed: control.down
        focused: control.visualFocus
    }
}

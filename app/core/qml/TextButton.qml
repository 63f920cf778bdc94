import QtQuick
import QtQuick.Templates as T
import Velmora.Core

// A text button in the primary colour (dialog actions, "Dismiss"), with an
// optional icon before the text.
T.Button {
    id: control

    property color contentColor: Theme.primary
    // A Material Icons ligature ("download"); empty for none.
    property string iconName

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    leftPadding: control.iconName.length > 0 ? 12 + 18 + 6 : 12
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

    Icon {
        visible: control.iconName.length > 0
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        name: control.iconName
        size: 18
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

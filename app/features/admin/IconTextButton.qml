import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Templates as T
import Velmora.Core

// A text button with a leading Material Icons glyph ("New invite", "Revoke",
// "Copy"); filled for a dialog's main action. While busy a small progress
// indicator takes the glyph's place.
T.Button {
    id: control

    property string iconName
    property bool filled: false
    property bool busy: false
    property color contentColor: control.filled ? Theme.onPrimary : Theme.primary
    readonly property color foreground: control.enabled ? control.contentColor : Theme.disabledContent

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(32, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: control.filled ? 16 : 10
    rightPadding: control.filled ? 20 : 12
    topPadding: 6
    bottomPadding: 6

    font.family: Theme.fontFamily
    font.pixelSize: 14
    font.weight: Font.Medium
    font.capitalization: Font.MixedCase

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (control.enabled) control.clicked()
    Keys.onReturnPressed: if (control.enabled) control.clicked()
    Keys.onEnterPressed: if (control.enabled) control.clicked()

    contentItem: RowLayout {
        spacing: 6
        Item {
            implicitWidth: 18
            implicitHeight: 18
            Icon {
                anchors.centerIn: parent
                visible: !control.busy
                name: control.iconName
                size: 18
                color: control.foreground
            }
            BusyIndicator {
                objectName: control.objectName + "Progress"
                anchors.fill: parent
                padding: 0
                visible: control.busy
                running: control.busy
                Material.accent: control.foreground
                Accessible.ignored: true
            }
        }
        Text {
            textFormat: Text.PlainText
            text: control.text
            font: control.font
            color: control.foreground
            verticalAlignment: Text.AlignVCenter
            Accessible.ignored: true
        }
    }

    background: Rectangle {
        implicitHeight: 32
        radius: 8
        color: !control.filled ? "transparent" : (control.enabled ? Theme.primary : Theme.disabledContainer)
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

import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Velmora.Core

// A dense list row: optional leading icon (a Material Icons name) or item,
// 10 pixels to the title and subtitle, optional trailing item, corners of 6.
// Selected rows sit on the secondary container.
T.ItemDelegate {
    id: control

    property string subtitle
    // A Material Icons name ("tag", "volume_up"); ignored when `leading` is set.
    property string iconName
    property Component leading
    property Component trailing
    property color contentColor: highlighted ? Theme.onSecondaryContainer : Theme.onSurface

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(subtitle.length > 0 ? 56 : 40, implicitContentHeight + topPadding + bottomPadding)

    leftPadding: 16
    rightPadding: 16
    topPadding: 4
    bottomPadding: 4
    spacing: 10

    font.family: Theme.fontFamily
    font.pixelSize: 13

    Accessible.role: Accessible.ListItem
    Accessible.name: subtitle.length > 0 ? text + ", " + subtitle : text
    Accessible.selectable: true
    Accessible.selected: highlighted
    Accessible.onPressAction: if (control.enabled) control.clicked()
    Keys.onReturnPressed: if (control.enabled) control.clicked()
    Keys.onEnterPressed: if (control.enabled) control.clicked()

    contentItem: RowLayout {
        spacing: control.spacing

        Loader {
            Layout.alignment: Qt.AlignVCenter
            active: control.leading !== null
            visible: active
            sourceComponent: control.leading
        }

        Icon {
            Layout.alignment: Qt.AlignVCenter
            visible: control.leading === null && control.iconName.length > 0
            name: control.iconName
            color: control.highlighted ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 0

            // The row is named as a whole; its texts are not read twice.
            PlainText {
                Layout.fillWidth: true
                text: control.text
                font: control.font
                elide: Text.ElideRight
                color: control.enabled ? control.contentColor : Theme.disabledContent
                Accessible.ignored: true
            }
            PlainText {
                Layout.fillWidth: true
                visible: control.subtitle.length > 0
                text: control.subtitle
                font.pixelSize: Theme.bodySmall
                elide: Text.ElideRight
                color: control.highlighted ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
                Accessible.ignored: true
            }
        }

        Loader {
            Layout.alignment: Qt.AlignVCenter
            active: control.trailing !== null
            visible: active
            sourceComponent: control.trailing
        }
    }

    background: Rectangle {
        implicitHeight: 40
        radius: 6
        color: control.highlighted ? Theme.secondaryContainer : "transparent"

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

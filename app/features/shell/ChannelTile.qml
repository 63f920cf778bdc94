import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Velmora.Core

// One channel of the sidebar: its icon and name (bold when selected or
// unread, dimmed when muted), then a crossed-out bell when muted, else its
// unread badge.
T.ItemDelegate {
    id: tile

    property string channelId
    property string name
    property bool voice
    property bool selected
    property bool bold
    property bool muted
    property string badge
    signal chosen()
    // x and y in window coordinates.
    signal menuRequested(real x, real y)

    function requestMenuAt(x: real, y: real) {
        const p = tile.mapToItem(null, x, y);
        tile.menuRequested(p.x, p.y);
    }

    objectName: "channelTile_" + channelId
    implicitHeight: 34
    leftPadding: 12
    rightPadding: 12

    Accessible.role: Accessible.ListItem
    Accessible.name: tile.name
    Accessible.description: tile.badge.length > 0 ? tile.badge + " unread" : (tile.muted ? "Muted" : "")
    Accessible.selectable: true
    Accessible.selected: tile.selected
    Accessible.onPressAction: tile.chosen()
    Keys.onReturnPressed: tile.chosen()
    Keys.onEnterPressed: tile.chosen()
    onClicked: tile.chosen()
    Keys.onMenuPressed: tile.requestMenuAt(tile.width / 2, tile.height / 2)
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) {
            tile.requestMenuAt(tile.width / 2, tile.height / 2);
            event.accepted = true;
        }
    }
    onPressAndHold: tile.requestMenuAt(tile.width / 2, tile.height / 2)

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        onClicked: (mouse) => tile.requestMenuAt(mouse.x, mouse.y)
    }

    background: Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        radius: 6
        color: tile.selected ? Theme.withAlpha(Theme.primary, 0.12) : "transparent"
        StateLayer {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.onSurface
            hovered: tile.hovered
            pressed: tile.down
            focused: tile.visualFocus
        }
    }

    contentItem: RowLayout {
        spacing: 8
        opacity: tile.muted ? 0.55 : 1

        Icon {
            name: tile.voice ? "volume_up" : "tag"
            size: 18
        }
        PlainText {
            Layout.fillWidth: true
            text: tile.name
            elide: Text.ElideRight
            font.weight: tile.bold ? Font.Bold : Font.Normal
            color: tile.selected || tile.bold ? Theme.onSurface : Theme.onSurfaceVariant
            Accessible.ignored: true
        }
        Icon {
            objectName: "mutedBell_" + tile.channelId
            visible: tile.muted
            name: "notifications_off"
            size: 16
        }
        UnreadBadge {
            objectName: "channelBadge_" + tile.channelId
            visible: !tile.muted && tile.badge.length > 0
            text: tile.badge
            Accessible.role: Accessible.StaticText
            Accessible.name: tile.badge
        }
    }
}

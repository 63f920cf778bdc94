import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Velmora.Core
import Velmora.Shell

// The direct-message conversations, in place of the channel sidebar.
Rectangle {
    id: panel
    objectName: "directMessageList"

    implicitWidth: 220
    color: Theme.surfaceContainerLow

    DirectMessageListState {
        id: dmState
    }

    PlainText {
        objectName: "directMessagesHint"
        anchors.centerIn: parent
        width: parent.width - 32
        visible: list.count === 0
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: "No conversations yet.\n\nRight-click somebody in the member list to start one."
        color: Theme.onSurfaceVariant
    }

    ConversationList {
        id: list
        objectName: "directMessageTiles"
        listState: dmState
        anchors.fill: parent
        anchors.topMargin: 8
        model: dmState.conversations
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        delegate: T.ItemDelegate {
            id: tile
            required property string channelId
            required property string title
            required property bool selected
            required property int unread
            required property string badge
            required property bool muted
            readonly property var list: ListView.view
            objectName: "directMessageTile_" + tile.channelId
            width: ListView.view.width
            implicitHeight: 36
            leftPadding: 16
            rightPadding: 12
            Accessible.role: Accessible.ListItem
            Accessible.name: tile.title
            Accessible.description: tile.badge.length > 0 ? tile.badge + " unread" : ""
            Accessible.selectable: true
            Accessible.selected: tile.selected
            Accessible.onPressAction: tile.list.listState.open(tile.channelId)
            onClicked: tile.list.listState.open(tile.channelId)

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
                    name: "alternate_email"
                    size: 18
                }
                PlainText {
                    Layout.fillWidth: true
                    text: tile.title
                    elide: Text.ElideRight
                    font.weight: tile.unread > 0 || tile.selected ? Font.Bold : Font.Normal
                    Accessible.ignored: true
                }
                UnreadBadge {
                    text: tile.badge
                    Accessible.role: Accessible.StaticText
                    Accessible.name: tile.badge
                }
            }
        }
    }

    // The list knows its state, for its delegates.
    component ConversationList: ListView {
        property DirectMessageListState listState
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Velmora.Core
import Velmora.Unread
import Velmora.Shell

// The community rail: the communities, "New community", "Direct messages",
// "Options", "Members" (medium layout), and the user's menu.
Rectangle {
    id: rail
    objectName: "communityRail"

    required property AppShellState shell
    property bool showMembersButton: false
    signal membersRequested()
    signal optionsRequested()
    // "Manage community" was chosen in a community's menu.
    signal manageRequested(string communityId)

    implicitWidth: 68
    color: Theme.surfaceContainerLow

    CommunityRailState {
        id: railState
        onMuteRequested: (id, name) => muteDialog.show(id, name)
        onManageRequested: (id) => rail.manageRequested(id)
    }

    MuteDialog {
        id: muteDialog
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 8

        RailList {
            id: list
            objectName: "railCommunities"
            shell: rail.shell
            railState: railState
            Layout.fillWidth: true
            Layout.fillHeight: true
            model: railState.communities
            spacing: 8
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            delegate: Item {
                id: avatarCell
                readonly property var list: ListView.view
                required property string communityId
                required property string name
                required property string letter
                required property bool selected
                required property string badge
                required property string tooltip
                width: ListView.view.width
                height: 48

                T.AbstractButton {
                    id: avatar
                    objectName: "communityAvatar_" + avatarCell.communityId
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 48
                    height: 48
                    Accessible.role: Accessible.Button
                    Accessible.name: avatarCell.tooltip
                    Accessible.selectable: true
                    Accessible.selected: avatarCell.selected
                    Accessible.onPressAction: avatarCell.list.shell.selectCommunity(avatarCell.communityId)
                    onClicked: avatarCell.list.shell.selectCommunity(avatarCell.communityId)
                    // The community's menu: secondary click or long press at the
                    // pointer, the Menu key or Shift+F10 at the avatar's centre.
                    function requestMenuAt(x: real, y: real) {
                        const p = avatar.mapToItem(null, x, y);
                        avatarCell.list.railState.openMenu(avatarCell.communityId, p.x, p.y, avatarCell.list.shell);
                    }
                    onPressAndHold: requestMenuAt(width / 2, height / 2)
                    Keys.onMenuPressed: requestMenuAt(width / 2, height / 2)
                    Keys.onPressed: (event) => {
                        if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) {
                            requestMenuAt(width / 2, height / 2);
                            event.accepted = true;
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.RightButton
                        onClicked: (mouse) => avatar.requestMenuAt(mouse.x, mouse.y)
                    }

                    background: Rectangle {
                        radius: avatarCell.selected ? 14 : 24
                        color: avatarCell.selected ? Theme.primary : Theme.surfaceContainerHighest
                        Behavior on radius { NumberAnimation { duration: 150 } }
                        StateLayer {
                            anchors.fill: parent
                            radius: parent.radius
                            color: Theme.onSurface
                            hovered: avatar.hovered
                            pressed: avatar.down
                            focused: avatar.visualFocus
                        }
                    }
                    contentItem: PlainText {
                        text: avatarCell.letter
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        font.pixelSize: 18
                        font.weight: Font.DemiBold
                        color: avatarCell.selected ? Theme.onPrimary : Theme.onSurface
                        Accessible.ignored: true
                    }
                    ToolTip.visible: hovered || visualFocus
                    ToolTip.delay: 400
                    ToolTip.text: avatarCell.tooltip
                }
                UnreadBadge {
                    objectName: "communityBadge_" + avatarCell.communityId
                    text: avatarCell.badge
                    anchors.right: avatar.right
                    anchors.top: avatar.top
                    anchors.rightMargin: -4
                    anchors.topMargin: -2
                }
            }

            BusyIndicator {
                objectName: "railSpinner"
                anchors.horizontalCenter: parent.horizontalCenter
                y: 8
                width: 24
                height: 24
                running: railState.communities.loading
                visible: running
                Accessible.name: "Loading communities"
            }
            IconButton {
                objectName: "railRetry"
                anchors.horizontalCenter: parent.horizontalCenter
                y: 8
                visible: railState.communities.failed && railState.communities.count === 0
                iconName: "refresh"
                tooltip: "Could not load communities. Retry."
                onClicked: railState.retry()
            }
        }

        RailButton {
            objectName: "newCommunityButton"
            Layout.alignment: Qt.AlignHCenter
            iconName: "add"
            tooltip: "New community"
            busy: railState.creating
            enabled: !railState.creating
            onClicked: railState.createCommunity(rail.shell)
        }
        Separator {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
        }
        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 48
            implicitHeight: 48
            RailButton {
                objectName: "directMessagesButton"
                anchors.fill: parent
                iconName: "forum"
                tooltip: "Direct messages"
                selected: railState.directMessagesOpen
                onClicked: rail.shell.showDirectMessages()
            }
            UnreadBadge {
                objectName: "directMessagesBadge"
                text: railState.directMessagesBadge
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.rightMargin: -4
            }
        }
        RailButton {
            objectName: "optionsButton"
            Layout.alignment: Qt.AlignHCenter
            iconName: "settings"
            tooltip: "Options"
            onClicked: rail.optionsRequested()
        }
        RailButton {
            objectName: "membersButton"
            Layout.alignment: Qt.AlignHCenter
            visible: rail.showMembersButton
            iconName: "group"
            tooltip: "Members"
            onClicked: rail.membersRequested()
        }
        UserMenuButton {
            Layout.alignment: Qt.AlignHCenter
            onOptionsRequested: rail.optionsRequested()
        }
    }

    // The list knows the shell, for its delegates.
    component RailList: ListView {
        property AppShellState shell
        property CommunityRailState railState
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Velmora.Core
import Velmora.Shell

// The members of the selected community, online first.
Rectangle {
    id: panel
    objectName: "memberSidebar"

    property alias communityId: membersState.communityId

    implicitWidth: 200
    color: Theme.withAlpha(Theme.surfaceContainerHighest, 0.2)

    MemberSidebarState {
        id: membersState
    }

    BusyIndicator {
        anchors.centerIn: parent
        width: 24
        height: 24
        running: membersState.loading
        visible: running
        Accessible.name: "Loading members"
    }
    TextButton {
        objectName: "membersRetry"
        anchors.centerIn: parent
        visible: membersState.failed
        text: "Retry"
        onClicked: membersState.retry()
    }

    MemberList {
        id: list
        objectName: "memberList"
        anchors.fill: parent
        anchors.topMargin: 8
        visible: !membersState.loading && !membersState.failed
        sidebar: membersState
        model: membersState.members
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        delegate: MemberRow {}
    }

    // The list knows its state, for its rows.
    component MemberList: ListView {
        property MemberSidebarState sidebar
    }

    // One row: a heading, the "nobody" line, or a member.
    component MemberRow: T.ItemDelegate {
        id: row
        required property int kind
        required property string title
        required property string userId
        required property string initials
        required property string roleLabel
        required property int role
        required property bool online
        required property bool gapBefore
        readonly property var list: ListView.view
        readonly property bool isMember: row.kind === 2

        function openMenuAt(x: real, y: real) {
            const p = row.mapToItem(null, x, y);
            row.list.sidebar.openMenu(row.userId, p.x, p.y);
        }

        objectName: row.isMember ? "memberTile_" + row.userId : (row.kind === 0 ? "memberHeading" : "memberNobody")
        width: ListView.view ? ListView.view.width : 0
        implicitHeight: row.isMember ? 44 : (row.gapBefore ? 40 : 28)
        enabled: row.isMember
        leftPadding: row.isMember ? 12 : 14
        rightPadding: 8
        opacity: !row.isMember || row.online ? 1 : 0.45
        focusPolicy: row.isMember ? Qt.StrongFocus : Qt.NoFocus
        Accessible.role: row.isMember ? Accessible.ListItem : (row.kind === 0 ? Accessible.Heading : Accessible.StaticText)
        Accessible.name: row.title
        Accessible.description: row.roleLabel
        Accessible.onPressAction: row.openMenuAt(row.width / 2, row.height / 2)
        Keys.onMenuPressed: row.openMenuAt(row.width / 2, row.height / 2)
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) {
                row.openMenuAt(row.width / 2, row.height / 2);
                event.accepted = true;
            }
        }

        background: StateLayer {
            color: Theme.onSurface
            radius: 6
            hovered: row.isMember && row.hovered
            pressed: row.down
            focused: row.visualFocus
        }

        contentItem: Item {
            implicitHeight: row.isMember ? 28 : 16

            PlainText {
                visible: !row.isMember
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                anchors.bottomMargin: row.kind === 0 ? 6 : 0
                text: row.title
                font.pixelSize: row.kind === 0 ? 11 : Theme.bodySmall
                font.weight: row.kind === 0 ? Font.Bold : Font.Normal
                font.letterSpacing: row.kind === 0 ? 0.7 : 0
                color: Theme.onSurfaceVariant
                Accessible.ignored: true
            }

            RowLayout {
                visible: row.isMember
                anchors.fill: parent
                spacing: 10
                Item {
                    implicitWidth: 28
                    implicitHeight: 28
                    Rectangle {
                        anchors.fill: parent
                        radius: 14
                        color: Theme.primaryContainer
                        PlainText {
                            anchors.centerIn: parent
                            text: row.initials
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                            color: Theme.onPrimaryContainer
                            Accessible.ignored: true
                        }
                    }
                    Rectangle {
                        visible: row.online
                        width: 10
                        height: 10
                        radius: 5
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        color: Theme.good
                        border.width: 1.5
                        border.color: Theme.surface
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    PlainText {
                        Layout.fillWidth: true
                        text: row.title
                        elide: Text.ElideRight
                        font.pixelSize: 13
                        Accessible.ignored: true
                    }
                    PlainText {
                        Layout.fillWidth: true
                        visible: row.roleLabel.length > 0
                        text: row.roleLabel
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        color: row.list ? row.list.sidebar.roleColor(row.role, Theme.onSurfaceVariant)
                                        : Theme.onSurfaceVariant
                        Accessible.ignored: true
                    }
                }
            }
        }

        MouseArea {
            anchors.fill: parent
            enabled: row.isMember
            acceptedButtons: Qt.RightButton
            onClicked: (mouse) => row.openMenuAt(mouse.x, mouse.y)
        }
        onPressAndHold: row.openMenuAt(row.width / 2, row.height / 2)
    }
}

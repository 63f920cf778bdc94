import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Templates as T
import Velmora.Core
import Velmora.Admin

// "Manage community": one scrolling list, 520 by 460, of the members (only
// the rows in view are made, however large the community) followed by the
// invitations. It opens itself when made; "Done", Escape or a new opening
// closes it, and the codes made meanwhile are forgotten.
Dialog {
    id: dialog
    objectName: "adminPanel"

    property alias communityId: adminState.communityId

    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: parent
    padding: 0
    leftPadding: 24
    rightPadding: 24
    title: "Manage community"
    Material.accent: Theme.primary
    Material.foreground: Theme.onSurface
    background: Rectangle {
        radius: 28
        color: Theme.surfaceContainerHigh
    }

    Component.onCompleted: open()
    onOpened: dialog.contentItem.forceActiveFocus()
    onClosed: adminState.close()

    AdminPanelState {
        id: adminState
    }

    header: Item {
        implicitHeight: heading.implicitHeight + 40
        PlainText {
            id: heading
            objectName: "adminTitle"
            anchors.left: parent.left
            anchors.leftMargin: 24
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 12
            text: dialog.title
            font.pixelSize: Theme.headlineSmall
            Accessible.role: Accessible.Heading
        }
    }

    footer: Item {
        implicitHeight: done.implicitHeight + 28
        FilledButton {
            id: done
            objectName: "adminDone"
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.verticalCenter: parent.verticalCenter
            text: "Done"
            onClicked: dialog.close()
        }
    }

    contentItem: PanelList {
        objectName: "adminList"
        panel: adminState
        implicitWidth: 520
        implicitHeight: dialog.parent ? Math.min(460, dialog.parent.height - 180) : 460
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: adminState.members
        ScrollBar.vertical: ScrollBar {}
        header: MembersHeading {}
        delegate: MemberRow {}
        footer: Invitations {}
    }

    // Above the members: the heading, and the list's state while it has no rows.
    component MembersHeading: ColumnLayout {
        id: top
        readonly property var list: ListView.view
        readonly property AdminPanelState panel: top.list ? top.list.panel : null
        width: top.list ? top.list.width : 0
        spacing: 8
        Heading {
            Layout.topMargin: 4
            text: "Members"
        }
        BusyIndicator {
            objectName: "membersProgress"
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            padding: 0
            visible: top.panel !== null && top.panel.membersLoading
            running: visible
            Accessible.name: "Loading members"
        }
        PlainText {
            objectName: "membersFailed"
            visible: top.panel !== null && top.panel.membersFailed
            text: "Could not load members."
            color: Theme.onSurfaceVariant
        }
        Item {
            implicitHeight: 4
        }
    }

    // Below the members: the invitations with "New invite".
    component Invitations: ColumnLayout {
        id: bottom
        readonly property var list: ListView.view
        readonly property AdminPanelState panel: bottom.list ? bottom.list.panel : null
        width: bottom.list ? bottom.list.width : 0
        spacing: 8
        Separator {
            Layout.fillWidth: true
            Layout.topMargin: 12
        }
        RowLayout {
            Layout.fillWidth: true
            Heading {
                Layout.fillWidth: true
                text: "Invitations"
            }
            IconTextButton {
                objectName: "newInvite"
                text: "New invite"
                iconName: "add"
                busy: bottom.panel !== null && bottom.panel.creating
                enabled: bottom.panel !== null && !bottom.panel.creating
                onClicked: bottom.panel.newInvite()
            }
        }
        PlainText {
            Layout.fillWidth: true
            text: "Shown only once when created, so copy it before closing."
            wrapMode: Text.Wrap
            font.pixelSize: Theme.bodySmall
            color: Theme.onSurfaceVariant
        }
        BusyIndicator {
            objectName: "invitesProgress"
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            padding: 0
            // A reload keeps the rows it has in view.
            visible: bottom.panel !== null && bottom.panel.invitesLoading && bottom.panel.invites.count === 0
            running: visible
            Accessible.name: "Loading invitations"
        }
        PlainText {
            objectName: "noInvites"
            visible: bottom.panel !== null && !bottom.panel.invitesLoading && bottom.panel.invites.count === 0
            text: "No invitations yet."
            color: Theme.onSurfaceVariant
        }
        Repeater {
            model: bottom.panel ? bottom.panel.invites : null
            delegate: InviteRow {
                Layout.fillWidth: true
            }
            // Rows act through the panel; a delegate does not reach outside itself.
            onItemAdded: (index, item) => { item.panel = bottom.panel; }
        }
        Item {
            implicitHeight: 8
        }
    }

    component Heading: PlainText {
        font.pixelSize: Theme.titleSmall
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
    }

    // The list knows its state, for its rows.
    component PanelList: ListView {
        property AdminPanelState panel
    }

    // A member: name and "@username"; "Owner" for the owner, else the role
    // drop-down (always the role the server has, or the one on its way) and
    // the remove button.
    component MemberRow: Item {
        id: row
        required property string userId
        required property string displayName
        required property string handle
        required property bool isOwner
        required property int roleIndex
        required property bool changing
        readonly property var list: ListView.view
        readonly property AdminPanelState panel: row.list ? row.list.panel : null

        objectName: "adminMemberRow_" + row.userId
        width: ListView.view ? ListView.view.width : 0
        implicitHeight: 56
        Accessible.role: Accessible.ListItem
        Accessible.name: row.displayName + ", " + row.handle

        RowLayout {
            anchors.fill: parent
            anchors.rightMargin: 8
            spacing: 8

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                PlainText {
                    Layout.fillWidth: true
                    text: row.displayName
                    elide: Text.ElideRight
                }
                PlainText {
                    Layout.fillWidth: true
                    text: row.handle
                    elide: Text.ElideRight
                    font.pixelSize: Theme.bodySmall
                    color: Theme.onSurfaceVariant
                }
            }
            PlainText {
                objectName: "ownerLabel_" + row.userId
                visible: row.isOwner
                text: "Owner"
                color: Theme.onSurfaceVariant
            }
            DropdownBox {
                id: roleBox
                objectName: "roleBox_" + row.userId
                visible: !row.isOwner
                enabled: !row.changing
                Layout.preferredWidth: 150
                model: row.panel ? row.panel.roleLabels : []
                currentIndex: row.roleIndex
                Accessible.name: "Role of " + row.displayName
                onActivated: (index) => {
                    if (row.panel)
                        row.panel.changeRole(row.userId, index);
                    // What shows is the server's role (or the change on its way), never the bare choice.
                    roleBox.currentIndex = Qt.binding(() => row.roleIndex);
                }
            }
            IconButton {
                objectName: "removeMember_" + row.userId
                visible: !row.isOwner
                iconName: "person_remove"
                tooltip: "Remove from community"
                onClicked: if (row.panel) row.panel.remove(row.userId)
            }
        }
    }

    // An invite: its code while the panel that made it is open (with "Copy
    // code"), else when it was made; its state; "Revoke" while it can be used.
    component InviteRow: Item {
        id: invite
        required property string inviteId
        required property string code
        required property bool hasCode
        required property string title
        required property string subtitle
        required property bool revocable
        required property bool usable
        property AdminPanelState panel
        readonly property color textColor: invite.usable ? Theme.onSurface : Theme.disabledContent

        objectName: "inviteRow_" + invite.inviteId
        implicitHeight: 52
        Accessible.role: Accessible.ListItem
        Accessible.name: invite.title + ", " + invite.subtitle

        RowLayout {
            anchors.fill: parent
            anchors.rightMargin: 8
            spacing: 8

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                RowLayout {
                    spacing: 4
                    TextEdit {
                        objectName: "inviteCode_" + invite.inviteId
                        visible: invite.hasCode
                        text: invite.code
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        font.family: invite.panel ? invite.panel.monospaceFamily : "monospace"
                        font.pixelSize: Theme.bodyMedium
                        color: invite.textColor
                        selectionColor: Theme.primaryContainer
                        selectedTextColor: Theme.onPrimaryContainer
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    IconButton {
                        objectName: "copyCode_" + invite.inviteId
                        visible: invite.hasCode
                        implicitWidth: 28
                        implicitHeight: 28
                        padding: 4
                        iconName: "content_copy"
                        tooltip: "Copy code"
                        onClicked: if (invite.panel) invite.panel.copyCode(invite.inviteId)
                    }
                    PlainText {
                        objectName: "inviteCreated_" + invite.inviteId
                        visible: !invite.hasCode
                        text: invite.title
                        color: invite.textColor
                    }
                }
                PlainText {
                    objectName: "inviteSubtitle_" + invite.inviteId
                    Layout.fillWidth: true
                    text: invite.subtitle
                    elide: Text.ElideRight
                    font.pixelSize: Theme.bodySmall
                    color: invite.usable ? Theme.onSurfaceVariant : Theme.disabledContent
                }
            }
            IconTextButton {
                objectName: "revoke_" + invite.inviteId
                visible: invite.revocable
                text: "Revoke"
                iconName: "delete"
                onClicked: if (invite.panel) invite.panel.revoke(invite.inviteId)
            }
        }
    }
}

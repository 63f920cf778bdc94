import QtQuick
import QtQuick.Layouts
import Velmora.Core
import Velmora.Shell

// The medium and wide layouts: rail, channel sidebar or direct messages,
// the content pane's slot, and (wide) the member list.
RowLayout {
    id: layout

    required property AppShellState shell
    // The content pane, which the layout made last holds.
    required property Item content
    property bool wide: true
    signal membersRequested()
    signal optionsRequested()
    signal manageRequested(string communityId)

    spacing: 0

    CommunityRail {
        Layout.fillHeight: true
        shell: layout.shell
        showMembersButton: !layout.wide && layout.shell.communitySelected
        onMembersRequested: layout.membersRequested()
        onOptionsRequested: layout.optionsRequested()
        onManageRequested: (id) => layout.manageRequested(id)
    }
    Separator {
        Layout.fillHeight: true
        orientation: Qt.Vertical
    }
    DirectMessageList {
        Layout.fillHeight: true
        visible: layout.shell.directMessagesOpen
    }
    ChannelSidebar {
        Layout.fillHeight: true
        visible: !layout.shell.directMessagesOpen && layout.shell.communitySelected
        communityId: layout.shell.selectedCommunityId
    }
    Separator {
        Layout.fillHeight: true
        orientation: Qt.Vertical
        visible: layout.shell.directMessagesOpen || layout.shell.communitySelected
    }
    Item {
        id: slot
        Layout.fillWidth: true
        Layout.fillHeight: true
        Component.onCompleted: layout.content.parent = slot
    }
    Separator {
        Layout.fillHeight: true
        orientation: Qt.Vertical
        visible: members.visible
    }
    MemberSidebar {
        id: members
        Layout.fillHeight: true
        visible: layout.wide && layout.shell.communitySelected
        // Nothing to follow while hidden.
        communityId: visible ? layout.shell.selectedCommunityId : ""
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core
import Velmora.Shell

// The signed-in window: the update banner and the connection banner above
// one of three layouts by width. The content pane is made once and moved
// between layouts, so crossing 700 or 1000 pixels keeps what it shows
// (a draft, an upload, the loaded messages).
Item {
    id: root
    objectName: "appShell"

    readonly property bool compact: shell.layout === AppShellState.Compact
    readonly property bool wide: shell.layout === AppShellState.Wide

    AppShellState {
        id: shell
        availableWidth: root.width
        onChannelChosen: {
            // Picking a channel in a drawer closes the drawers, never a prompt.
            startDrawer.close();
            membersDrawer.close();
        }
    }

    function openOptions() {
        if (Pages.has("optionsDialog"))
            optionsLoader.setSource(Pages.view("optionsDialog"), {});
    }

    // "Manage community": the administration panel opens itself when made.
    function openAdminPanel(communityId: string) {
        if (Pages.has("adminPanel"))
            adminLoader.setSource(Pages.view("adminPanel"), {communityId: communityId});
    }

    // The layout for the width, made when it is needed.
    function placeLayout() {
        const switching = root.compact ? regular.item !== null : narrow.item !== null;
        // Out of the layout that goes before it goes.
        if (switching)
            content.parent = main;
        if (root.compact) {
            regular.source = "";
            if (!narrow.item)
                narrow.setSource("CompactLayout.qml", {shell: shell, content: content});
        } else {
            narrow.source = "";
            if (!regular.item)
                regular.setSource("RegularLayout.qml", {shell: shell, content: content, wide: root.wide});
            else
                (regular.item as RegularLayout).wide = root.wide;
        }
    }

    onCompactChanged: placeLayout()
    onWideChanged: placeLayout()
    Component.onCompleted: placeLayout()

    // Once the first frame is on screen.
    Timer {
        interval: 0
        running: true
        onTriggered: shell.initialise()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PageHost {
            objectName: "updateBannerSlot"
            Layout.fillWidth: true
            page: "updateBanner"
        }
        ConnectionBanner {
            Layout.fillWidth: true
        }
        Item {
            id: main
            Layout.fillWidth: true
            Layout.fillHeight: true

            Loader {
                id: regular
                anchors.fill: parent
            }
            Connections {
                target: regular.item
                ignoreUnknownSignals: true
                function onMembersRequested() { membersDrawer.open(); }
                function onOptionsRequested() { root.openOptions(); }
                function onManageRequested(communityId: string) { root.openAdminPanel(communityId); }
            }
            Loader {
                id: narrow
                anchors.fill: parent
            }
            Connections {
                target: narrow.item
                ignoreUnknownSignals: true
                function onNavigationRequested() { startDrawer.open(); }
                function onMembersRequested() { membersDrawer.open(); }
            }

            PageHost {
                id: content
                objectName: "contentPane"
                // Moved into the layout that is made; kept here while there is none.
                parent: main
                anchors.fill: parent
                page: shell.contentPage
                fallback: "channelPlaceholder"
            }
        }
    }

    // The options dialog opens itself when made.
    Loader {
        id: optionsLoader
    }
    Loader {
        id: adminLoader
    }

    Drawer {
        id: startDrawer
        objectName: "startDrawer"
        edge: Qt.LeftEdge
        height: root.height
        width: navigation.implicitWidth
        interactive: root.compact
        Row {
            id: navigation
            height: parent.height
            CommunityRail {
                height: navigation.height
                shell: shell
                onOptionsRequested: root.openOptions()
                onManageRequested: (id) => root.openAdminPanel(id)
            }
            DirectMessageList {
                height: navigation.height
                visible: shell.directMessagesOpen
            }
            ChannelSidebar {
                height: navigation.height
                visible: !shell.directMessagesOpen && shell.communitySelected
                // Nothing to follow outside the compact layout.
                communityId: root.compact && visible ? shell.selectedCommunityId : ""
            }
        }
    }

    Drawer {
        id: membersDrawer
        objectName: "membersDrawer"
        edge: Qt.RightEdge
        height: root.height
        width: 200
        interactive: !root.wide && shell.communitySelected
        MemberSidebar {
            anchors.fill: parent
            communityId: membersDrawer.visible ? shell.selectedCommunityId : ""
        }
    }
}

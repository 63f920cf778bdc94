import QtQuick
import QtQuick.Layouts
import Velmora.Core
import Velmora.Shell

// The compact layout: a title bar over the content pane's slot; navigation
// and members live in drawers.
ColumnLayout {
    id: layout

    required property AppShellState shell
    // The content pane, which the layout made last holds.
    required property Item content
    signal navigationRequested()
    signal membersRequested()

    spacing: 0

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 56
        color: Theme.surface
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            spacing: 8
            IconButton {
                objectName: "drawerButton"
                iconName: "menu"
                tooltip: "Open navigation"
                onClicked: layout.navigationRequested()
            }
            PlainText {
                objectName: "compactTitle"
                Layout.fillWidth: true
                text: layout.shell.channelTitle
                elide: Text.ElideRight
                font.pixelSize: Theme.titleLarge
                Accessible.role: Accessible.Heading
            }
            IconButton {
                objectName: "compactMembersButton"
                visible: layout.shell.communitySelected
                iconName: "group"
                tooltip: "Members"
                onClicked: layout.membersRequested()
            }
        }
    }
    Separator {
        Layout.fillWidth: true
    }
    Item {
        id: slot
        Layout.fillWidth: true
        Layout.fillHeight: true
        Component.onCompleted: layout.content.parent = slot
    }
}

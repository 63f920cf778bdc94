import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Velmora.Core
import Velmora.Unread
import Velmora.Voice
import Velmora.Shell

// The channels of the selected community: text channels, then voice channels
// with the people in each.
Rectangle {
    id: sidebar
    objectName: "channelSidebar"

    property alias communityId: sidebarState.communityId

    implicitWidth: 220
    color: Theme.surfaceContainerLow

    ChannelSidebarState {
        id: sidebarState
        onMuteRequested: (id, name) => muteDialog.show(id, name)
    }

    MuteDialog {
        id: muteDialog
    }

    ParticipantMenu {
        id: participantMenu
    }

    BusyIndicator {
        objectName: "channelsSpinner"
        anchors.centerIn: parent
        width: 24
        height: 24
        running: sidebarState.loading
        visible: running
        Accessible.name: "Loading channels"
    }

    ColumnLayout {
        anchors.centerIn: parent
        visible: sidebarState.failed
        spacing: 8
        PlainText {
            objectName: "channelsError"
            Layout.alignment: Qt.AlignHCenter
            text: "Could not load channels."
            color: Theme.onSurfaceVariant
        }
        TextButton {
            objectName: "channelsRetry"
            Layout.alignment: Qt.AlignHCenter
            text: "Retry"
            onClicked: sidebarState.retry()
        }
    }

    Flickable {
        anchors.fill: parent
        visible: !sidebarState.loading && !sidebarState.failed
        contentHeight: column.implicitHeight + 16
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            width: parent.width
            topPadding: 8

            SectionLabel {
                width: column.width
                title: "TEXT CHANNELS"
                addName: "addTextChannel"
                onAdd: sidebarState.createChannel(false)
            }
            Repeater {
                model: sidebarState.textChannels
                onItemAdded: (index, item) => {
                    item.chosen.connect(sidebarState.select);
                    item.menuRequested.connect(sidebarState.openMenu);
                }
                delegate: ChannelEntry {
                    width: parent ? parent.width : 0
                }
            }
            Item {
                width: 1
                height: 12
            }
            SectionLabel {
                width: column.width
                title: "VOICE CHANNELS"
                addName: "addVoiceChannel"
                onAdd: sidebarState.createChannel(true)
            }
            Repeater {
                model: sidebarState.voiceChannels
                onItemAdded: (index, item) => {
                    item.chosen.connect(sidebarState.select);
                    item.menuRequested.connect(sidebarState.openMenu);
                    item.participantMenuRequested.connect((userId, name, channelId, x, y) =>
                        participantMenu.openFor(userId, name, channelId, Qt.point(x, y)));
                }
                delegate: ChannelEntry {
                    width: parent ? parent.width : 0
                }
            }
        }
    }

    component SectionLabel: Item {
        id: section
        property string title
        property string addName
        signal add()
        implicitHeight: 32
        IconButton {
            objectName: section.addName
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            width: 28
            height: 28
            iconName: "add"
            tooltip: "New channel"
            onClicked: section.add()
        }
        PlainText {
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: parent.title
            font.pixelSize: Theme.labelSmall
            font.weight: Font.Bold
            font.letterSpacing: 0.7
            color: Theme.onSurfaceVariant
            Accessible.role: Accessible.Heading
        }
    }
}

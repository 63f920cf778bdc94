import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core
import Velmora.Voice

// The content pane of a voice channel: the header with the head count, the
// grid of people, and the call's controls.
Item {
    id: panel
    objectName: "voicePanel"

    VoicePanelState {
        id: panelState
    }

    function openMenu(userId: string, item: Item, point: point) {
        const at = item.mapToItem(null, point.x, point.y);
        menu.openFor(userId, panelState.nameOf(userId), panelState.channelId, at);
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "voiceHeader"
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            spacing: 8

            Icon {
                name: "volume_up"
            }
            PlainText {
                objectName: "voiceChannelName"
                Layout.fillWidth: true
                text: panelState.channelName
                elide: Text.ElideRight
                font.pixelSize: Theme.titleMedium
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
            }
            PlainText {
                objectName: "voiceHeadCount"
                text: panelState.headCount
                color: Theme.onSurfaceVariant
            }
        }
        Separator {
            Layout.fillWidth: true
        }
        Rectangle {
            objectName: "policyNotice"
            Layout.fillWidth: true
            visible: panelState.policyNotice.length > 0
            implicitHeight: notice.implicitHeight + 16
            color: Theme.surfaceContainerHigh
            PlainText {
                id: notice
                anchors.fill: parent
                anchors.margins: 8
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                text: panelState.policyNotice
                wrapMode: Text.Wrap
                font.pixelSize: Theme.bodySmall
                color: Theme.onSurfaceVariant
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ScreenShareView {
                id: shareView
                objectName: "shareView"
                anchors.fill: parent
                visible: panelState.shareShown
                voice: panelState
                onFullscreenToggled: fullscreenPage.open()
            }
            ShareParticipantStrip {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                visible: panelState.shareShown && panelState.cards.count > 0
                voice: panelState
                onUnmuteRequested: panelState.unmuteSelf()
                onMenuRequested: (userId, item, at) => panel.openMenu(userId, item, at)
            }

            ColumnLayout {
                objectName: "shareConnecting"
                anchors.centerIn: parent
                visible: panelState.shareConnecting
                spacing: 12
                BusyIndicator {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 32
                    implicitHeight: 32
                    running: parent.visible
                }
                PlainText {
                    objectName: "shareConnectingText"
                    Layout.alignment: Qt.AlignHCenter
                    text: panelState.shareConnectingText
                    color: Theme.onSurfaceVariant
                }
            }

            ColumnLayout {
                anchors.centerIn: parent
                visible: panelState.cards.count === 0 && !panelState.shareShown && !panelState.shareConnecting
                spacing: 12
                Icon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "headset"
                    size: 64
                    color: Theme.outline
                }
                PlainText {
                    objectName: "voiceEmptyText"
                    Layout.alignment: Qt.AlignHCenter
                    text: panelState.emptyText
                    color: Theme.onSurfaceVariant
                }
            }

            Flickable {
                id: scroller
                anchors.fill: parent
                visible: panelState.cards.count > 0 && !panelState.shareShown && !panelState.shareConnecting
                clip: true
                contentWidth: width
                contentHeight: grid.height + 2 * 28
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                Grid {
                    id: grid
                    objectName: "participantGrid"
                    readonly property int cardWidth: 150
                    readonly property int fit: Math.max(1, Math.floor((scroller.width - 2 * 28 + columnSpacing)
                                                                      / (cardWidth + columnSpacing)))
                    columns: Math.min(fit, Math.max(1, panelState.cards.count))
                    columnSpacing: 32
                    rowSpacing: 28
                    x: Math.max(28, (scroller.width - width) / 2)
                    y: 28

                    Repeater {
                        model: panelState.cards
                        delegate: ParticipantCard {}
                        onItemAdded: (index, item) => {
                            item.unmuteRequested.connect(panelState.unmuteSelf);
                            item.menuRequested.connect(at => panel.openMenu(item.userId, item, at));
                        }
                    }
                }
            }
        }

        Separator {
            Layout.fillWidth: true
        }
        CallControls {
            Layout.fillWidth: true
            voice: panelState
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 8
            color: Theme.surface
        }
    }

    ParticipantMenu {
        id: menu
    }

    VerdictDialog {
        voice: panelState
    }

    ShareDialog {
        id: shareDialog
        voice: panelState
    }

    FullscreenShare {
        id: fullscreenPage
        voice: panelState
        onUnmuteRequested: panelState.unmuteSelf()
        onMenuRequested: (userId, item, at) => panel.openMenu(userId, item, at)
    }

    Connections {
        target: panelState
        function onShareDialogRequested() {
            shareDialog.start();
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core
import Velmora.Chat

// The open text channel or direct conversation: its header, the timeline
// drawn bottom-up (the newest message next to the composer), and the composer.
Item {
    id: panel
    objectName: "chatPanel"

    // What the panel does, for tests and the pieces below.
    readonly property alias chatState: panelState

    ChatPanelState {
        id: panelState
        attachments: pendingFiles
        preview: composerPreview
    }
    ComposerAttachments {
        id: pendingFiles
    }
    ComposerPreview {
        id: composerPreview
        text: panelState.draft
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "chatHeader"
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            spacing: 8

            Icon {
                name: panelState.direct ? "alternate_email" : "tag"
            }
            PlainText {
                objectName: "chatHeaderName"
                text: panelState.name
                font.pixelSize: 15
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
            }
            Rectangle {
                visible: panelState.topic.length > 0
                implicitWidth: 1
                implicitHeight: 16
                color: Theme.outlineVariant
            }
            PlainText {
                objectName: "chatHeaderTopic"
                Layout.fillWidth: true
                visible: panelState.topic.length > 0
                text: panelState.topic
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 13
                color: Theme.onSurfaceVariant
            }
            Item {
                Layout.fillWidth: panelState.topic.length === 0
            }
        }
        Separator {
            Layout.fillWidth: true
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                objectName: "chatSpinner"
                anchors.centerIn: parent
                width: 28
                height: 28
                running: panelState.loading
                visible: running
                Accessible.name: "Loading messages"
            }

            ColumnLayout {
                objectName: "chatError"
                anchors.centerIn: parent
                visible: !panelState.loading && panelState.loadError.length > 0
                spacing: 8
                Icon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "cloud_off"
                    size: 40
                }
                PlainText {
                    objectName: "chatErrorText"
                    Layout.alignment: Qt.AlignHCenter
                    text: panelState.loadError
                    color: Theme.onSurfaceVariant
                }
                TextButton {
                    objectName: "chatRetry"
                    Layout.alignment: Qt.AlignHCenter
                    text: "Retry"
                    onClicked: panelState.retry()
                }
            }

            ColumnLayout {
                objectName: "chatEmpty"
                anchors.centerIn: parent
                visible: panelState.empty
                spacing: 8
                Icon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "tag"
                    size: 56
                }
                PlainText {
                    objectName: "chatEmptyText"
                    Layout.alignment: Qt.AlignHCenter
                    text: panelState.startText
                    font.pixelSize: Theme.titleMedium
                    font.weight: Font.DemiBold
                }
            }

            ListView {
                id: list
                objectName: "chatTimeline"
                anchors.fill: parent
                visible: !panelState.loading && panelState.loadError.length === 0 && !panelState.empty
                model: panelState.timeline
                // Row 0 is the newest message, at the bottom: a new message
                // appears there and an older page goes above without moving
                // what is on screen.
                verticalLayoutDirection: ListView.BottomToTop
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                reuseItems: true
                bottomMargin: 8
                ScrollBar.vertical: ScrollBar {}
                delegate: MessageTile {}
                Accessible.role: Accessible.List
                Accessible.name: "Messages"

                // Older messages are asked for within 300 pixels of the oldest
                // one, and whenever what is loaded does not fill the view.
                function checkNearTop() {
                    if (!panelState.hasOlder || panelState.loadingMore || panelState.loading)
                        return;
                    if (list.contentHeight < list.height || list.contentY - list.originY < 300)
                        panelState.loadMore();
                }
                onContentYChanged: checkNearTop()
                onHeightChanged: nearTopCheck.restart()
                onCountChanged: nearTopCheck.restart()
                Connections {
                    target: panelState
                    function onPageApplied() { nearTopCheck.restart(); }
                }
                // Once the list has laid out what changed.
                Timer {
                    id: nearTopCheck
                    interval: 0
                    onTriggered: list.checkNearTop()
                }
            }

            // The top end of the list while an older page loads.
            BusyIndicator {
                objectName: "chatOlderSpinner"
                anchors.top: parent.top
                anchors.topMargin: 8
                anchors.horizontalCenter: parent.horizontalCenter
                width: 24
                height: 24
                running: panelState.loadingMore
                visible: running
                Accessible.name: "Loading older messages"
            }
        }

        Composer {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            chat: panelState
            pending: pendingFiles
        }
    }

    // Files dragged over the panel.
    DropArea {
        id: drop
        anchors.fill: parent
        keys: ["text/uri-list"]
        onDropped: (event) => {
            pendingFiles.attachUrls(event.urls);
            event.acceptProposedAction();
        }
    }
    Rectangle {
        objectName: "dropOverlay"
        anchors.fill: parent
        visible: drop.containsDrag
        color: Theme.withAlpha(Theme.primary, 0.12)
        Rectangle {
            anchors.centerIn: parent
            width: dropRow.implicitWidth + 48
            height: dropRow.implicitHeight + 32
            radius: 12
            color: Theme.surfaceContainerHigh
            Row {
                id: dropRow
                anchors.centerIn: parent
                spacing: 8
                Icon {
                    name: "upload"
                    size: 24
                }
                PlainText {
                    text: "Drop to attach"
                    font.pixelSize: Theme.titleMedium
                }
            }
        }
    }
}

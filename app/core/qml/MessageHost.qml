import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core

// The transient-message host of a page: at most one banner at the top; a new
// message replaces the current one at once. It is as tall as its banner while
// one shows and takes no room otherwise.
Item {
    id: host
    objectName: "messageHost"
    implicitHeight: banner.visible ? banner.height + 2 * banner.anchors.margins : 0
    clip: true

    function show(text: string, durationMs: int) {
        label.text = text;
        dismissTimer.interval = durationMs > 0 ? durationMs : 5000;
        banner.visible = true;
        dismissTimer.restart();
    }

    function dismiss() {
        dismissTimer.stop();
        banner.visible = false;
    }

    Component.onCompleted: Messenger.host = host

    Connections {
        target: Messenger
        function onMessageRequested(text: string, durationMs: int) {
            host.show(text, durationMs);
        }
    }

    Timer {
        id: dismissTimer
        onTriggered: banner.visible = false
    }

    Rectangle {
        id: banner
        objectName: "messageBanner"
        visible: false
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 8
        height: row.implicitHeight + row.anchors.topMargin + row.anchors.bottomMargin
        radius: 8
        color: Theme.surfaceContainerHigh.valid ? Theme.surfaceContainerHigh : Theme.surface

        // Clicks on the banner stay on the banner.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }

        RowLayout {
            id: row
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.topMargin: 10
            anchors.rightMargin: 8
            anchors.bottomMargin: 10
            spacing: 8

            PlainText {
                id: label
                objectName: "messageText"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                wrapMode: Text.Wrap
                color: Theme.onSurface
                font.pixelSize: Theme.bodyMedium
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            TextButton {
                objectName: "messageDismiss"
                Layout.alignment: Qt.AlignVCenter
                text: "Dismiss"
                onClicked: host.dismiss()
            }
        }
    }
}

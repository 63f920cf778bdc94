import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core
import Velmora.Voice

// "Call quality" after a poor call: the server's summary and one line per cause.
Dialog {
    id: dialog
    objectName: "verdictDialog"

    required property VoicePanelState voice

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(420, parent ? parent.width - 48 : 420)
    modal: true
    visible: voice.verdictShown
    closePolicy: Popup.CloseOnEscape
    onClosed: voice.closeVerdict()
    title: "Call quality"

    background: Rectangle {
        radius: 16
        color: Theme.surfaceContainerHigh
    }
    header: RowLayout {
        spacing: 10
        Icon {
            Layout.leftMargin: 24
            Layout.topMargin: 24
            name: "network_check"
            size: 24
            color: Theme.forRating(dialog.voice.verdictRating)
        }
        PlainText {
            objectName: "verdictTitle"
            Layout.topMargin: 24
            Layout.fillWidth: true
            text: dialog.title
            font.pixelSize: Theme.headlineSmall
            Accessible.role: Accessible.Heading
        }
    }
    contentItem: ColumnLayout {
        spacing: 4
        PlainText {
            objectName: "verdictSummary"
            Layout.fillWidth: true
            text: dialog.voice.verdictSummary
            wrapMode: Text.Wrap
        }
        Item {
            visible: dialog.voice.verdictLines.length > 0
            implicitHeight: 8
        }
        Repeater {
            model: dialog.voice.verdictLines
            delegate: PlainText {
                required property string modelData
                objectName: "verdictLine"
                Layout.fillWidth: true
                text: modelData
                wrapMode: Text.Wrap
                color: Theme.onSurfaceVariant
            }
        }
    }
    footer: Item {
        implicitHeight: 56
        TextButton {
            objectName: "verdictClose"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: "Close"
            onClicked: dialog.close()
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core

// Picks one entry from a list: title, optional message, the entries, and a
// cancel button. Made and awaited by choose() in C++; Escape, a click outside
// or the cancel button close it without a choice.
Dialog {
    id: dialog
    objectName: "chooserDialog"

    property ChoiceRequest request
    property string message
    property string cancelLabel: "Cancel"
    property var entries: []

    function pick(index: int) {
        if (dialog.request)
            dialog.request.finish(index);
        dialog.close();
    }

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onOpened: contentItem.forceActiveFocus()
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 400, 400)
    padding: 24
    topPadding: 24
    bottomPadding: 8
    header: null
    background: Rectangle {
        radius: 28
        color: Theme.surfaceContainerHigh
    }
    onClosed: {
        if (dialog.request)
            dialog.request.finish(-1);
    }

    // A child rather than the content item, so that its parts can be named.
    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        PlainText {
            objectName: "chooserTitle"
            Layout.fillWidth: true
            text: dialog.title
            wrapMode: Text.Wrap
            font.pixelSize: Theme.headlineSmall
            Accessible.role: Accessible.Heading
        }
        PlainText {
            objectName: "chooserMessage"
            Layout.fillWidth: true
            visible: dialog.message.length > 0
            text: dialog.message
            wrapMode: Text.Wrap
            color: Theme.onSurfaceVariant
        }
        Flickable {
            objectName: "chooserList"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(entriesColumn.implicitHeight, 320)
            contentHeight: entriesColumn.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            Column {
                id: entriesColumn
                width: parent.width

                Repeater {
                    model: dialog.entries
                    // Outer names are wired here: a delegate sees only its own.
                    onItemAdded: (index, item) => item.picked.connect(dialog.pick)
                    delegate: ListRow {
                        id: entry
                        signal picked(int index)
                        required property var modelData
                        required property int index
                        objectName: "chooserEntry" + entry.index
                        width: parent ? parent.width : 0
                        text: entry.modelData.title
                        subtitle: entry.modelData.subtitle
                        iconName: entry.modelData.icon
                        enabled: entry.modelData.enabled
                        contentColor: entry.modelData.destructive ? Theme.error : Theme.onSurface
                        onClicked: entry.picked(entry.index)
                    }
                }
            }
        }
    }

    footer: Item {
        implicitHeight: cancel.implicitHeight + 24
        TextButton {
            id: cancel
            objectName: "chooserCancel"
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.verticalCenter: parent.verticalCenter
            text: dialog.cancelLabel
            onClicked: dialog.pick(-1)
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core

// The one yes/no question: optional icon, title, message, a text button that
// cancels and a filled button that confirms. A click outside or Escape closes
// it without a decision. Made and awaited by confirm() in C++.
Dialog {
    id: dialog
    objectName: "confirmDialog"

    property ConfirmRequest request
    property string message
    property string confirmLabel
    property string cancelLabel: "Cancel"
    property bool destructive: false
    // A Material Icons ligature ("delete"); empty for none.
    property string iconName

    function answer(value: int) {
        if (dialog.request)
            dialog.request.finish(value);
        dialog.close();
    }

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    // Take the keyboard from whatever field had it, so that Escape reaches the dialog.
    onOpened: contentItem.forceActiveFocus()
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 400, 400)
    padding: 24
    topPadding: 24
    bottomPadding: 16
    header: null
    title: ""
    background: Rectangle {
        radius: 28
        color: Theme.surfaceContainerHigh
    }

    onClosed: {
        if (dialog.request)
            dialog.request.finish(ConfirmRequest.Dismissed);
    }

    contentItem: ColumnLayout {
        spacing: 16

        Icon {
            objectName: "confirmIcon"
            visible: dialog.iconName.length > 0
            Layout.alignment: Qt.AlignHCenter
            name: dialog.iconName
            size: 24
            color: dialog.destructive ? Theme.error : Theme.onSurfaceVariant
        }
        PlainText {
            objectName: "confirmTitle"
            Layout.fillWidth: true
            text: dialog.title
            wrapMode: Text.Wrap
            font.pixelSize: Theme.headlineSmall
            color: Theme.onSurface
            horizontalAlignment: dialog.iconName.length > 0 ? Text.AlignHCenter : Text.AlignLeft
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        PlainText {
            objectName: "confirmMessage"
            Layout.fillWidth: true
            text: dialog.message
            wrapMode: Text.Wrap
            font.pixelSize: Theme.bodyMedium
            color: Theme.onSurfaceVariant
        }
    }

    footer: Item {
        implicitHeight: buttons.implicitHeight + 24

        RowLayout {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 16
            spacing: 8

            TextButton {
                objectName: "confirmCancel"
                text: dialog.cancelLabel
                onClicked: dialog.answer(ConfirmRequest.Cancelled)
            }
            FilledButton {
                objectName: "confirmAccept"
                text: dialog.confirmLabel
                containerColor: dialog.destructive ? Theme.error : Theme.primary
                contentColor: dialog.destructive ? Theme.onError : Theme.onPrimary
                onClicked: dialog.answer(ConfirmRequest.Confirmed)
            }
        }
    }
}

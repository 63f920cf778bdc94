import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core

// Asks for one line of text. Made and awaited by askText() in C++, which
// decides what is acceptable: the error under the field on submit, and
// whether the confirming button is enabled as the person types.
Dialog {
    id: dialog
    objectName: "textInputDialog"

    property TextRequest request
    property string message
    property string label
    property string helper
    property string prefix
    property string initialText
    property int maxLength: 0
    property string confirmLabel
    property string cancelLabel: "Cancel"
    property bool destructive: false
    property bool outlined: false
    property string error

    function submit() {
        if (!dialog.request)
            return;
        dialog.error = dialog.request.check(field.text);
        if (dialog.request.submit(field.text))
            dialog.close();
    }

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 428, 428)
    padding: 24
    topPadding: 24
    bottomPadding: 16
    header: null
    background: Rectangle {
        radius: 28
        color: Theme.surfaceContainerHigh
    }
    onOpened: field.forceActiveFocus()
    onClosed: {
        if (dialog.request)
            dialog.request.dismiss();
    }

    // A child rather than the content item, so that its parts can be named.
    ColumnLayout {
        anchors.fill: parent
        spacing: 16

        PlainText {
            objectName: "textInputTitle"
            Layout.fillWidth: true
            text: dialog.title
            wrapMode: Text.Wrap
            font.pixelSize: Theme.headlineSmall
            Accessible.role: Accessible.Heading
        }
        PlainText {
            objectName: "textInputMessage"
            Layout.fillWidth: true
            visible: dialog.message.length > 0
            text: dialog.message
            wrapMode: Text.Wrap
            color: Theme.onSurfaceVariant
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 4

            PlainText {
                visible: dialog.prefix.length > 0
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 28
                text: dialog.prefix
                font.pixelSize: Theme.bodyLarge
                color: Theme.onSurfaceVariant
            }
            FilledTextField {
                id: field
                objectName: "textInputField"
                Layout.fillWidth: true
                label: dialog.label
                supportingText: dialog.helper
                errorText: dialog.error
                text: dialog.initialText
                maximumLength: dialog.maxLength > 0 ? dialog.maxLength : 32767
                onTextEdited: dialog.error = ""
                onAccepted: dialog.submit()
            }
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
                objectName: "textInputCancel"
                text: dialog.cancelLabel
                onClicked: dialog.close()
            }
            FilledButton {
                objectName: "textInputConfirm"
                text: dialog.confirmLabel
                enabled: dialog.request ? dialog.request.enabledFor(field.text) : false
                containerColor: dialog.destructive ? Theme.error : Theme.primary
                contentColor: dialog.destructive ? Theme.onError : Theme.onPrimary
                onClicked: dialog.submit()
            }
        }
    }
}

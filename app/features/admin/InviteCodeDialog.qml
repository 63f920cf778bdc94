import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core
import Velmora.Admin

// "Invite created": the new code, shown this once. "Copy" puts it on the
// clipboard (through the panel, which holds it) and closes.
Dialog {
    id: dialog
    objectName: "inviteCodeDialog"

    property AdminPanelState panel
    property string inviteId
    property string code

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 440, 440)
    padding: 24
    bottomPadding: 16
    header: null
    background: Rectangle {
        radius: 28
        color: Theme.surfaceContainerHigh
    }
    onOpened: contentItem.forceActiveFocus()

    contentItem: ColumnLayout {
        spacing: 16

        PlainText {
            objectName: "inviteCodeTitle"
            Layout.fillWidth: true
            text: "Invite created"
            font.pixelSize: Theme.headlineSmall
            Accessible.role: Accessible.Heading
        }
        PlainText {
            Layout.fillWidth: true
            text: "Copy this now. It is shown once and cannot be recovered \u2014 the server keeps only a hash of it."
            wrapMode: Text.Wrap
            color: Theme.onSurfaceVariant
        }
        TextEdit {
            objectName: "inviteCodeText"
            Layout.fillWidth: true
            text: dialog.code
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            font.family: dialog.panel ? dialog.panel.monospaceFamily : "monospace"
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: Theme.onSurface
            selectionColor: Theme.primaryContainer
            selectedTextColor: Theme.onPrimaryContainer
            Accessible.role: Accessible.StaticText
            Accessible.name: text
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
                objectName: "inviteCodeClose"
                text: "Close"
                onClicked: dialog.close()
            }
            IconTextButton {
                objectName: "inviteCodeCopy"
                text: "Copy"
                iconName: "content_copy"
                filled: true
                onClicked: {
                    if (dialog.panel)
                        dialog.panel.copyCode(dialog.inviteId);
                    dialog.close();
                }
            }
        }
    }
}

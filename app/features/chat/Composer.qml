import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Velmora.Core
import Velmora.Chat

// The composer: the files waiting to go, the attach button, a text field of
// one to five lines (Enter sends, Shift+Enter breaks the line) and the send
// button, which turns into a spinner while the message is on its way.
ColumnLayout {
    id: composer

    required property ChatPanelState chat
    required property ComposerAttachments pending

    readonly property int maxLength: 4000

    spacing: 6

    // The files that go with the next message, in a strip that scrolls sideways.
    ListView {
        id: strip
        objectName: "composerAttachments"
        // For the chips (delegates reach it through their parent).
        property ComposerAttachments files: composer.pending
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.preferredHeight: 88
        visible: composer.pending.count > 0
        orientation: ListView.Horizontal
        spacing: 8 - 6 // the chips keep 6 pixels for their remove button
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: composer.pending
        Accessible.role: Accessible.List
        Accessible.name: "Files to send"
        delegate: PendingChip {
            id: pendingChip
            required property string localId
            readonly property var strip: pendingChip.ListView.view
            objectName: "pendingAttachment_" + pendingChip.localId
            onRemoveRequested: if (pendingChip.strip) pendingChip.strip.files.remove(pendingChip.localId)
        }
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: row.implicitHeight + 8
        radius: 8
        color: Theme.surfaceContainerHigh

        RowLayout {
            id: row
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 4
            anchors.rightMargin: 4
            spacing: 4

            IconButton {
                objectName: "attachButton"
                Layout.alignment: Qt.AlignBottom
                iconName: "image"
                tooltip: "Attach a picture or video"
                enabled: !composer.chat.sending
                onClicked: {
                    picker.active = true;
                    (picker.item as FileDialog).open();
                }
            }

            ScrollView {
                id: scroller
                Layout.fillWidth: true
                // One line at least, five at most; beyond that the field scrolls.
                Layout.preferredHeight: Math.min(field.implicitHeight,
                                                 field.topPadding + field.bottomPadding + 5 * metrics.lineSpacing)
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                TextArea {
                    id: field
                    objectName: "composerField"
                    placeholderText: composer.chat.placeholder
                    text: composer.chat.draft
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    enabled: !composer.chat.sending
                    color: Theme.onSurface
                    placeholderTextColor: Theme.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodyLarge
                    background: null
                    Accessible.name: composer.chat.placeholder

                    onTextChanged: {
                        // At most 4,000 characters: what went over is what was just typed.
                        if (field.length > composer.maxLength) {
                            const end = field.cursorPosition;
                            field.remove(Math.max(0, end - (field.length - composer.maxLength)), end);
                            return;
                        }
                        composer.chat.draft = field.text;
                    }
                    Keys.onReturnPressed: (event) => composer.enterPressed(event)
                    Keys.onEnterPressed: (event) => composer.enterPressed(event)
                    Keys.onPressed: (event) => {
                        if (event.matches(StandardKey.Paste)) {
                            event.accepted = true;
                            composer.paste();
                        }
                    }
                }
            }

            Item {
                Layout.alignment: Qt.AlignBottom
                implicitWidth: 36
                implicitHeight: 36
                IconButton {
                    objectName: "sendButton"
                    anchors.fill: parent
                    visible: !composer.chat.sending
                    iconName: "send"
                    tooltip: "Send"
                    onClicked: composer.chat.send()
                }
                BusyIndicator {
                    objectName: "sendSpinner"
                    anchors.centerIn: parent
                    width: 22
                    height: 22
                    running: composer.chat.sending
                    visible: running
                    Accessible.name: "Sending"
                }
            }
        }
    }

    FontMetrics {
        id: metrics
        font: field.font
    }

    // Made the first time it is needed.
    Loader {
        id: picker
        active: false
        sourceComponent: FileDialog {
            title: "Attach a picture or video"
            fileMode: FileDialog.OpenFiles
        }
    }
    Connections {
        target: picker.item
        function onAccepted() { composer.pending.attachUrls((picker.item as FileDialog).selectedFiles); }
    }

    Connections {
        target: composer.chat
        function onComposerFocusRequested() { field.forceActiveFocus(); }
    }

    function enterPressed(event) {
        if (event.modifiers & Qt.ShiftModifier) {
            // The field's own behaviour: a new line.
            event.accepted = false;
            return;
        }
        event.accepted = true;
        composer.chat.send();
    }

    // An image on the clipboard is attached; otherwise its text is pasted.
    function paste() {
        composer.pending.pasteImageFromClipboard().then(function (wasImage) {
            if (!wasImage)
                field.paste();
        });
    }
}

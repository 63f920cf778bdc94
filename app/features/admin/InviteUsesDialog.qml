import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Velmora.Core
import Velmora.Admin

// "New invitation": how many people the new code lets in (1, 3, 5 or 10),
// with what such a code is worth. Made and awaited by the panel's state;
// every way out but "Create" answers nothing.
Dialog {
    id: dialog
    objectName: "inviteUsesDialog"

    property InviteUsesRequest request

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 420, 420)
    padding: 24
    bottomPadding: 16
    header: null
    background: Rectangle {
        radius: 28
        color: Theme.surfaceContainerHigh
    }
    onOpened: contentItem.forceActiveFocus()
    onClosed: {
        if (dialog.request)
            dialog.request.finish(false);
    }

    contentItem: ColumnLayout {
        spacing: 16

        PlainText {
            objectName: "inviteUsesTitle"
            Layout.fillWidth: true
            text: "New invitation"
            font.pixelSize: Theme.headlineSmall
            Accessible.role: Accessible.Heading
        }
        PlainText {
            Layout.fillWidth: true
            text: "How many people should this code let in?"
            wrapMode: Text.Wrap
        }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            UsesChip {
                request: dialog.request
                index: 0
            }
            UsesChip {
                request: dialog.request
                index: 1
            }
            UsesChip {
                request: dialog.request
                index: 2
            }
            UsesChip {
                request: dialog.request
                index: 3
            }
        }
        PlainText {
            objectName: "inviteUsesExplanation"
            Layout.fillWidth: true
            text: dialog.request ? dialog.request.explanation : ""
            wrapMode: Text.Wrap
            font.pixelSize: Theme.bodySmall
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
                objectName: "inviteUsesCancel"
                text: "Cancel"
                onClicked: {
                    if (dialog.request)
                        dialog.request.finish(false);
                    dialog.close();
                }
            }
            FilledButton {
                objectName: "inviteUsesCreate"
                text: "Create"
                onClicked: {
                    if (dialog.request)
                        dialog.request.finish(true);
                    dialog.close();
                }
            }
        }
    }

    // One number of uses: a chip, filled while chosen.
    component UsesChip: T.Button {
        id: chip
        required property InviteUsesRequest request
        required property int index
        readonly property var choice: chip.request ? chip.request.choices[chip.index] : ({uses: 0, label: ""})
        readonly property int uses: chip.choice.uses
        readonly property bool chosen: chip.request !== null && chip.request.chosen === chip.uses
        objectName: "usesChip" + chip.uses
        text: chip.choice.label
        implicitHeight: 32
        implicitWidth: implicitContentWidth + 32
        Accessible.role: Accessible.RadioButton
        Accessible.name: chip.text
        Accessible.checkable: true
        Accessible.checked: chip.chosen
        Accessible.onPressAction: chip.clicked()
        onClicked: chip.request.chosen = chip.uses
        background: Rectangle {
            radius: 8
            color: chip.chosen ? Theme.secondaryContainer : "transparent"
            border.width: chip.chosen ? 0 : 1
            border.color: Theme.outline
            StateLayer {
                anchors.fill: parent
                radius: parent.radius
                color: Theme.onSurface
                hovered: chip.hovered
                pressed: chip.down
                focused: chip.visualFocus
            }
        }
        contentItem: PlainText {
            text: chip.text
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: Theme.labelLarge
            color: chip.chosen ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
            Accessible.ignored: true
        }
    }
}

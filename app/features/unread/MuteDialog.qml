import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Velmora.Core
import Velmora.Unread

// How strongly and for how long a channel or a community is muted. Every
// opening starts again from "Only when mentioned" and "1 hour"; confirming
// mutes through the dialog's state. A click outside or Escape cancels.
Dialog {
    id: dialog
    objectName: "muteDialog"

    function show(id: string, name: string) {
        mute.open(id, name);
        dialog.open();
    }

    MuteDialogState {
        id: mute
        onFinished: dialog.close()
    }

    parent: T.Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onOpened: contentItem.forceActiveFocus()
    // Dismissed without an action: the same as "Cancel" (ignored once finished).
    onClosed: mute.cancel()
    anchors.centerIn: parent
    width: 408
    padding: 24
    bottomPadding: 16
    header: null
    background: Rectangle {
        radius: 28
        color: Theme.surfaceContainerHigh
    }

    contentItem: ColumnLayout {
        spacing: 12

        PlainText {
            objectName: "muteTitle"
            Layout.fillWidth: true
            text: mute.title
            wrapMode: Text.Wrap
            font.pixelSize: Theme.headlineSmall
            color: Theme.onSurface
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        SectionLabel {
            text: mute.levelSectionLabel
        }
        LevelChoice {
            dialogState: mute
            index: 0
            Layout.fillWidth: true
        }
        LevelChoice {
            dialogState: mute
            index: 1
            Layout.fillWidth: true
        }
        SectionLabel {
            text: mute.durationSectionLabel
        }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            DurationChip {
                dialogState: mute
                index: 0
            }
            DurationChip {
                dialogState: mute
                index: 1
            }
            DurationChip {
                dialogState: mute
                index: 2
            }
            DurationChip {
                dialogState: mute
                index: 3
            }
        }
        PlainText {
            objectName: "muteExplanation"
            Layout.fillWidth: true
            text: mute.explanation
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
                objectName: "muteCancel"
                text: mute.cancelLabel
                onClicked: mute.cancel()
            }
            FilledButton {
                objectName: "muteConfirm"
                text: mute.confirmLabel
                enabled: mute.canConfirm
                onClicked: mute.confirm()
            }
        }
    }

    component SectionLabel: PlainText {
        font.pixelSize: Theme.labelLarge
        font.weight: Font.DemiBold
        color: Theme.onSurfaceVariant
    }

    // One level, picked like a radio button.
    component LevelChoice: ListRow {
        id: level
        required property MuteDialogState dialogState
        required property int index
        readonly property var choice: level.dialogState.levelChoices[level.index]
        readonly property bool chosen: level.dialogState.levelIndex === level.index
        objectName: "muteLevel" + level.index
        text: level.choice.title
        subtitle: level.choice.subtitle
        iconName: level.chosen ? "radio_button_checked" : "radio_button_unchecked"
        highlighted: level.chosen
        Accessible.role: Accessible.RadioButton
        Accessible.checkable: true
        Accessible.checked: level.chosen
        onClicked: level.dialogState.levelIndex = level.index
    }

    // One duration: a chip, filled while chosen.
    component DurationChip: T.Button {
        id: chip
        required property MuteDialogState dialogState
        required property int index
        readonly property bool chosen: chip.dialogState.durationIndex === chip.index
        objectName: "muteDuration" + chip.index
        text: chip.dialogState.durationChoices[chip.index].label
        implicitHeight: 32
        implicitWidth: implicitContentWidth + 32
        Accessible.role: Accessible.RadioButton
        Accessible.name: chip.text
        Accessible.checkable: true
        Accessible.checked: chip.chosen
        Accessible.onPressAction: chip.clicked()
        onClicked: chip.dialogState.durationIndex = chip.index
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

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora.Core
import Velmora.Voice

// "Share your screen": the screens and the windows in two tabs, the sound
// choice when the server allows it, and the ways of sharing when there are
// any. "Share" hands the choice to the panel; "Cancel" starts nothing.
Dialog {
    id: dialog
    objectName: "shareDialog"

    required property VoicePanelState voice
    property string selectedId
    property string modeKey
    readonly property bool hasSources: voice.shareScreens.length + voice.shareWindows.length > 0

    // Opens with what the last press of the share button listed.
    function start() {
        dialog.selectedId = dialog.voice.shareFirstSource;
        dialog.modeKey = dialog.voice.shareModes.length > 0 ? dialog.voice.shareModes[0].key : "";
        sound.checked = false;
        tabs.currentIndex = 0;
        dialog.open();
    }

    parent: Overlay.overlay
    // The overlay is outside the app's root item, so its colours are not inherited.
    Material.accent: Theme.primary
    anchors.centerIn: parent
    width: 560 + leftPadding + rightPadding
    height: parent ? Math.round(parent.height * 0.62) : 400
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    title: "Share your screen"
    padding: 24
    topPadding: 16
    bottomPadding: 8
    background: Rectangle {
        radius: 28
        color: Theme.surfaceContainerHigh
    }
    header: PlainText {
        objectName: "shareDialogTitle"
        topPadding: 24
        leftPadding: 24
        text: dialog.title
        font.pixelSize: Theme.headlineSmall
        Accessible.role: Accessible.Heading
    }

    // A child rather than the content item, so that its parts can be named.
    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        PlainText {
            objectName: "shareNoSources"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !dialog.hasSources
            text: "No screens or windows were offered by the system."
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            color: Theme.onSurfaceVariant
        }
        TabBar {
            id: tabs
            Layout.fillWidth: true
            visible: dialog.hasSources
            background: null
            TabButton {
                objectName: "shareScreensTab"
                text: "Screens (" + dialog.voice.shareScreens.length + ")"
                font.capitalization: Font.MixedCase
                Accessible.name: text
            }
            TabButton {
                objectName: "shareWindowsTab"
                text: "Windows (" + dialog.voice.shareWindows.length + ")"
                font.capitalization: Font.MixedCase
                Accessible.name: text
            }
        }
        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: dialog.hasSources
            currentIndex: tabs.currentIndex

            SourceGrid {
                objectName: "shareScreenGrid"
                sources: dialog.voice.shareScreens
                selectedId: dialog.selectedId
                emptyText: "No screens were offered."
                onPicked: sourceId => dialog.selectedId = sourceId
            }
            ColumnLayout {
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Icon {
                        Layout.alignment: Qt.AlignTop
                        name: "info"
                        size: 18
                    }
                    PlainText {
                        Layout.fillWidth: true
                        text: "A window freezes for viewers if you put something in front of it. Share a screen instead if you need to click away."
                        wrapMode: Text.Wrap
                        font.pixelSize: Theme.bodySmall
                        color: Theme.onSurfaceVariant
                    }
                }
                SourceGrid {
                    objectName: "shareWindowGrid"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    sources: dialog.voice.shareWindows
                    selectedId: dialog.selectedId
                    emptyText: "No open windows were offered."
                    onPicked: sourceId => dialog.selectedId = sourceId
                }
            }
        }
        ColumnLayout {
            visible: dialog.voice.shareSoundOffered
            spacing: 0
            CheckBox {
                id: sound
                objectName: "shareSoundBox"
                text: "Share sound"
                Accessible.name: text
            }
            PlainText {
                Layout.leftMargin: sound.indicator ? sound.indicator.width + sound.spacing + sound.leftPadding : 0
                text: "Sends what your computer is playing, not your microphone."
                font.pixelSize: Theme.bodySmall
                color: Theme.onSurfaceVariant
            }
        }
        Separator {
            Layout.fillWidth: true
            visible: dialog.voice.shareModes.length > 0
        }
        PlainText {
            visible: dialog.voice.shareModes.length > 0
            text: "How to share"
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
        }
        Repeater {
            model: dialog.voice.shareModes
            onItemAdded: (index, item) => item.chosen.connect(key => dialog.modeKey = key)
            delegate: RadioButton {
                id: mode
                required property var modelData
                signal chosen(string key)
                objectName: "shareMode_" + mode.modelData.key
                Layout.fillWidth: true
                checked: mode.modelData.key === dialog.modeKey
                onClicked: mode.chosen(mode.modelData.key)
                Accessible.name: mode.modelData.label
                Accessible.description: mode.modelData.detail
                contentItem: ColumnLayout {
                    spacing: 0
                    PlainText {
                        leftPadding: mode.indicator.width + mode.spacing
                        text: mode.modelData.label
                        Accessible.ignored: true
                    }
                    PlainText {
                        leftPadding: mode.indicator.width + mode.spacing
                        text: mode.modelData.detail
                        font.pixelSize: Theme.bodySmall
                        color: Theme.onSurfaceVariant
                        Accessible.ignored: true
                    }
                }
            }
        }
    }

    footer: RowLayout {
        spacing: 8
        Item {
            Layout.fillWidth: true
        }
        TextButton {
            objectName: "shareCancel"
            Layout.bottomMargin: 16
            text: "Cancel"
            onClicked: dialog.close()
        }
        TextButton {
            objectName: "shareConfirm"
            Layout.rightMargin: 24
            Layout.bottomMargin: 16
            text: "Share"
            enabled: !dialog.hasSources || dialog.selectedId.length > 0
            onClicked: {
                dialog.close();
                dialog.voice.shareChosen(dialog.selectedId, dialog.modeKey, sound.checked);
            }
        }
    }
}

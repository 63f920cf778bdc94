import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora.Core
import Velmora.Voice

// The participant menu at a point of the window: for oneself the microphone
// level; for anyone else their volume for this user only, "Mute for
// everyone" and "Remove from call". Sliders act as they move.
Popup {
    id: menu
    objectName: "participantMenuPopup"

    property var entry: ({})
    property point position
    // The value shown: the last one moved, else the saved one (which may lie
    // outside the slider's range).
    property real current: 1

    // `name` is the person's display name, `channelId` the call they are in.
    function openFor(userId: string, name: string, channelId: string, at: point) {
        menu.entry = menuState.menuFor(userId, name, channelId);
        menu.position = at;
        menu.current = menu.entry.value;
        slider.value = menu.entry.value;
        menu.open();
    }

    ParticipantMenuState {
        id: menuState
    }

    parent: Overlay.overlay
    // The overlay is outside the app's root item, so its colours are not inherited.
    Material.accent: Theme.primary
    x: Math.max(8, Math.min(position.x, (parent ? parent.width : 0) - width - 8))
    y: Math.max(8, Math.min(position.y, (parent ? parent.height : 0) - height - 8))
    width: 300
    implicitHeight: column.implicitHeight + topPadding + bottomPadding
    padding: 4
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    background: Rectangle {
        radius: 8
        color: Theme.surfaceContainer
        border.width: 1
        border.color: Theme.outlineVariant
    }

    // A child rather than the content item, so that its parts can be named.
    ColumnLayout {
        id: column
        objectName: "participantMenu"
        anchors.fill: parent
        spacing: 0
        Accessible.role: Accessible.PopupMenu

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 10
            Icon {
                name: menu.entry.self ? "mic" : (menu.current === 0 ? "volume_off" : "volume_up")
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                PlainText {
                    objectName: "menuSliderTitle"
                    Layout.fillWidth: true
                    text: menu.entry.name || ""
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.weight: Font.DemiBold
                }
                PlainText {
                    Layout.fillWidth: true
                    text: menu.entry.self ? "Microphone level — what others hear" : "Volume — only for you"
                    font.pixelSize: Theme.bodySmall
                    color: Theme.onSurfaceVariant
                }
                RowLayout {
                    Layout.fillWidth: true
                    Slider {
                        id: slider
                        objectName: "menuSlider"
                        Layout.fillWidth: true
                        from: menu.entry.self ? 0.5 : 0
                        to: menu.entry.self ? 2.0 : 5
                        stepSize: menu.entry.self ? 0.1 : 5 / 18
                        snapMode: Slider.SnapAlways
                        Accessible.name: menu.entry.self ? "Microphone level — what others hear"
                                                         : "Volume — only for you"
                        onMoved: {
                            menu.current = value;
                            if (menu.entry.self)
                                menuState.setMicGain(value);
                            else
                                menuState.setParticipantVolume(menu.entry.userId, value);
                        }
                    }
                    PlainText {
                        id: percent
                        objectName: "menuSliderPercent"
                        text: menuState.percentText(menu.current)
                        font.pixelSize: Theme.bodySmall
                    }
                }
            }
        }

        Separator {
            Layout.fillWidth: true
            visible: !menu.entry.self
        }
        ListRow {
            objectName: "menuMuteForEveryone"
            Layout.fillWidth: true
            visible: !menu.entry.self
            text: "Mute for everyone"
            subtitle: "They can unmute themselves"
            iconName: "mic_off"
            onClicked: {
                // Before closing: a closed popup is out of the window, and
                // the confirmation finds its window through this menu.
                menuState.muteForEveryone(menu.entry.userId, menu.entry.displayName, menu.entry.channelId);
                menu.close();
            }
        }
        ListRow {
            objectName: "menuRemoveFromCall"
            Layout.fillWidth: true
            visible: !menu.entry.self
            text: "Remove from call"
            subtitle: "They can rejoin if they want to"
            iconName: "person_remove"
            onClicked: {
                // Before closing: a closed popup is out of the window, and
                // the confirmation finds its window through this menu.
                menuState.removeFromCall(menu.entry.userId, menu.entry.displayName, menu.entry.channelId);
                menu.close();
            }
        }
    }
}

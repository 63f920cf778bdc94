import QtQuick
import QtQuick.Layouts
import Velmora.Core
import Velmora.Voice

// "Join voice" outside the call; inside it mute, deafen and "Leave".
Item {
    id: controls

    required property VoicePanelState voice

    implicitHeight: 72

    FilledButton {
        objectName: "joinVoiceButton"
        anchors.centerIn: parent
        visible: !controls.voice.connectedHere
        enabled: !controls.voice.joining
        busy: controls.voice.joining
        text: controls.voice.joinLabel
        onClicked: controls.voice.join()
    }

    RowLayout {
        objectName: "callControls"
        anchors.centerIn: parent
        visible: controls.voice.connectedHere
        spacing: 12

        ControlButton {
            objectName: "muteButton"
            tooltip: controls.voice.muteTooltip
            iconName: controls.voice.muted ? "mic_off" : "mic"
            active: controls.voice.muted
            onClicked: controls.voice.toggleMute()
        }
        ControlButton {
            objectName: "deafenButton"
            tooltip: controls.voice.deafenTooltip
            iconName: controls.voice.deafened ? "headset_off" : "headset"
            active: controls.voice.deafened
            onClicked: controls.voice.toggleDeafen()
        }
        Item {
            implicitWidth: 24
        }
        FilledButton {
            objectName: "leaveButton"
            text: "Leave"
            containerColor: Theme.error
            contentColor: Theme.onError
            onClicked: controls.voice.leave()
        }
    }
}

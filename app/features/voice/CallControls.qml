import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core
import Velmora.Voice

// "Join voice" outside the call; inside it mute, deafen, the share button and "Leave".
Item {
    id: controls

    required property VoicePanelState voice

    implicitHeight: 72

    FilledButton {
        id: join
        objectName: "joinVoiceButton"
        anchors.centerIn: parent
        visible: !controls.voice.connectedHere
        enabled: !controls.voice.joining
        text: controls.voice.joinLabel
        leftPadding: 16 + 18 + 8
        onClicked: controls.voice.join()

        // The call icon, or a small progress circle while connecting.
        Icon {
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            visible: !controls.voice.joining
            name: "call"
            size: 18
            color: join.enabled ? join.contentColor : Theme.disabledContent
        }
        BusyIndicator {
            objectName: "joinProgress"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 18
            height: 18
            padding: 0
            visible: controls.voice.joining
            running: visible
        }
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
        ControlButton {
            objectName: "shareButton"
            tooltip: controls.voice.shareTooltip
            iconName: controls.voice.sharing ? "stop_screen_share" : "screen_share"
            active: controls.voice.sharing
            enabled: controls.voice.mayShare
            onClicked: controls.voice.toggleScreenShare()
        }
        Item {
            implicitWidth: 24
        }
        FilledButton {
            id: leave
            objectName: "leaveButton"
            text: "Leave"
            containerColor: Theme.error
            contentColor: Theme.onError
            leftPadding: 16 + 18 + 8
            onClicked: controls.voice.leave()

            Icon {
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                name: "call_end"
                size: 18
                color: leave.contentColor
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core
import Velmora.Voice

// The shared picture on black: who shares at the top left, and at the bottom
// right the share's mute and volume (someone else's share) and fullscreen.
Rectangle {
    id: view

    required property VoicePanelState voice
    // Shown in the fullscreen page (its control leaves it).
    property bool fullscreen: false
    // Whether a fullscreen control exists (someone else's share only).
    property bool canFullscreen: !voice.shareIsLocal
    property bool volumeOpen: false

    signal fullscreenToggled()

    color: "black"

    VideoView {
        id: video
        objectName: view.fullscreen ? "fullscreenVideo" : "shareVideo"
        anchors.fill: parent
        track: view.voice.shareTrack
        // The own share's preview stops while the app is in the background.
        paused: view.voice.sharePreviewPaused
        visible: !view.voice.sharePreviewPaused
        Accessible.role: Accessible.Graphic
        Accessible.name: view.voice.shareBadge

        TapHandler {
            enabled: view.canFullscreen
            onDoubleTapped: view.fullscreenToggled()
        }
    }

    ColumnLayout {
        objectName: (view.fullscreen ? "fullscreen_" : "") + "sharePreviewPaused"
        anchors.centerIn: parent
        visible: view.voice.sharePreviewPaused
        spacing: 8
        Icon {
            Layout.alignment: Qt.AlignHCenter
            name: "screen_share"
            size: 48
            color: "white"
        }
        PlainText {
            objectName: (view.fullscreen ? "fullscreen_" : "") + "sharePreviewPausedTitle"
            Layout.alignment: Qt.AlignHCenter
            text: "Still sharing your screen"
            color: "white"
            font.pixelSize: Theme.titleSmall
        }
        PlainText {
            objectName: (view.fullscreen ? "fullscreen_" : "") + "sharePreviewPausedText"
            Layout.alignment: Qt.AlignHCenter
            text: "The preview pauses while Velmora is in the background."
            color: "#cccccc"
        }
    }

    Rectangle {
        objectName: (view.fullscreen ? "fullscreen_" : "") + "shareBadge"
        x: 12
        y: 56 // under the strip of people
        radius: 14
        color: Qt.rgba(0, 0, 0, 0.6)
        implicitWidth: badgeRow.implicitWidth + 20
        implicitHeight: 28
        RowLayout {
            id: badgeRow
            anchors.centerIn: parent
            spacing: 6
            Icon {
                name: view.voice.shareIsLocal ? "screen_share" : "visibility"
                size: 16
                color: "white"
            }
            PlainText {
                objectName: (view.fullscreen ? "fullscreen_" : "") + "shareBadgeText"
                text: view.voice.shareBadge
                color: "white"
                font.pixelSize: Theme.bodySmall
            }
        }
    }

    // The volume slider, above the controls.
    Rectangle {
        objectName: (view.fullscreen ? "fullscreen_" : "") + "shareVolumePanel"
        visible: view.volumeOpen && !view.voice.shareIsLocal
        anchors.right: controls.right
        anchors.bottom: controls.top
        anchors.bottomMargin: 8
        radius: 12
        color: Qt.rgba(0, 0, 0, 0.7)
        implicitWidth: volumeRow.implicitWidth + 24
        implicitHeight: 44
        RowLayout {
            id: volumeRow
            anchors.centerIn: parent
            spacing: 8
            Slider {
                id: volumeSlider
                objectName: (view.fullscreen ? "fullscreen_" : "") + "shareVolumeSlider"
                Layout.preferredWidth: 180
                from: 0
                to: 2
                stepSize: 0.1
                snapMode: Slider.SnapAlways
                value: Math.max(0, Math.min(2, view.voice.shareVolume))
                onMoved: view.voice.setShareVolume(value)
                Accessible.name: view.voice.shareVolumeText
            }
            PlainText {
                objectName: (view.fullscreen ? "fullscreen_" : "") + "shareVolumeText"
                text: view.voice.shareVolumeText
                color: "white"
                Layout.preferredWidth: 44
            }
        }
    }

    Rectangle {
        id: controls
        objectName: (view.fullscreen ? "fullscreen_" : "") + "shareControls"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 12
        radius: 24
        color: Qt.rgba(0, 0, 0, 0.55)
        visible: !view.voice.shareIsLocal || view.canFullscreen
        implicitWidth: controlRow.implicitWidth + 12
        implicitHeight: controlRow.implicitHeight + 12
        RowLayout {
            id: controlRow
            anchors.centerIn: parent
            spacing: 6
            ControlButton {
                objectName: (view.fullscreen ? "fullscreen_" : "") + "shareMuteButton"
                visible: !view.voice.shareIsLocal
                tooltip: view.voice.shareMuteTooltip
                iconName: view.voice.shareVolume === 0 ? "volume_off" : "volume_up"
                onClicked: view.voice.toggleShareMute()
            }
            ControlButton {
                objectName: (view.fullscreen ? "fullscreen_" : "") + "shareVolumeButton"
                visible: !view.voice.shareIsLocal
                tooltip: "Volume"
                iconName: "tune"
                active: view.volumeOpen
                onClicked: view.volumeOpen = !view.volumeOpen
            }
            ControlButton {
                objectName: view.fullscreen ? "exitFullscreenButton" : "fullscreenButton"
                visible: view.canFullscreen
                tooltip: view.fullscreen ? "Exit fullscreen" : "Fullscreen"
                iconName: view.fullscreen ? "fullscreen_exit" : "fullscreen"
                onClicked: view.fullscreenToggled()
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmora.Core
import Velmora.Voice

// The share filling the window on black; its own control, a double click or
// Escape leave it.
Popup {
    id: page
    objectName: "fullscreenShare"

    required property VoicePanelState voice

    signal unmuteRequested()
    signal menuRequested(string userId, Item item, point at)

    parent: Overlay.overlay
    // The overlay is outside the app's root item, so its colours are not inherited.
    Material.accent: Theme.primary
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    padding: 0
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    enter: null
    exit: null
    background: Rectangle {
        color: "black"
    }

    contentItem: Item {
        ScreenShareView {
            anchors.fill: parent
            voice: page.voice
            fullscreen: true
            onFullscreenToggled: page.close()
        }
        ShareParticipantStrip {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            voice: page.voice
            onUnmuteRequested: page.unmuteRequested()
            onMenuRequested: (userId, item, at) => page.menuRequested(userId, item, at)
        }
    }

    // The share ended (or became the own one): nothing to show in full.
    Connections {
        target: page.voice
        function onShareChanged() {
            if (!page.voice.shareShown || page.voice.shareIsLocal)
                page.close();
        }
    }
}

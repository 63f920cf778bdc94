import QtQuick
import Velmora.Voice

// The people of the call over the top of a shared screen, in a row that
// scrolls sideways, on a shade from 55% black to transparent.
Item {
    id: strip

    required property VoicePanelState voice

    signal unmuteRequested()
    signal menuRequested(string userId, Item item, point at)

    objectName: "shareParticipantStrip"
    visible: voice.cards.count > 0
    implicitHeight: 48

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0.55) }
            GradientStop { position: 1; color: "transparent" }
        }
    }

    Flickable {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        contentWidth: chips.implicitWidth
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Row {
            id: chips
            y: 8
            spacing: 6
            Repeater {
                model: strip.voice.cards
                delegate: StripChip {}
                // Outer names are wired here: a delegate sees only its own.
                onItemAdded: (index, item) => {
                    item.unmuteRequested.connect(strip.unmuteRequested);
                    item.menuRequested.connect(at => strip.menuRequested(item.userId, item, at));
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Velmora.Core

// One person in a voice channel, indented under its tile: initials ringed
// while speaking, the name, a share icon, and a muted or deafened mark.
// Tapping opens the participant menu at the row's centre; a secondary click
// or a long press opens it at the pointer.
T.AbstractButton {
    id: row
    property var occupant
    // x and y in window coordinates.
    signal menuRequested(string userId, string name, real x, real y)

    function requestMenuAt(x: real, y: real) {
        if (!row.occupant)
            return;
        const p = row.mapToItem(null, x, y);
        row.menuRequested(row.occupant.userId, row.occupant.displayName, p.x, p.y);
    }
    onClicked: requestMenuAt(width / 2, height / 2)
    onPressAndHold: requestMenuAt(width / 2, height / 2)
    Accessible.onPressAction: requestMenuAt(width / 2, height / 2)
    Keys.onMenuPressed: requestMenuAt(width / 2, height / 2)

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        onClicked: (mouse) => row.requestMenuAt(mouse.x, mouse.y)
    }

    objectName: "voiceOccupant_" + (occupant ? occupant.userId : "")
    implicitHeight: 26
    Accessible.role: Accessible.Button
    Accessible.name: occupant ? occupant.displayName : ""
    Accessible.description: occupant ? [occupant.speaking ? "Speaking" : "", occupant.sharing ? "Sharing" : "",
                                        occupant.deafened ? "Deafened" : (occupant.muted ? "Muted" : "")]
                                       .filter(s => s.length > 0).join(", ") : ""

    leftPadding: 40
    rightPadding: 12
    contentItem: RowLayout {
        spacing: 6

        Rectangle {
            implicitWidth: 18
            implicitHeight: 18
            radius: 9
            color: Theme.primaryContainer
            border.width: row.occupant && row.occupant.speaking ? 1.5 : 0
            border.color: Theme.good
            Behavior on border.width { NumberAnimation { duration: 150 } }
            PlainText {
                anchors.centerIn: parent
                text: row.occupant ? row.occupant.initials : ""
                font.pixelSize: 8
                color: Theme.onPrimaryContainer
                Accessible.ignored: true
            }
        }
        PlainText {
            Layout.fillWidth: true
            text: row.occupant ? row.occupant.displayName : ""
            elide: Text.ElideRight
            font.pixelSize: Theme.bodySmall
            color: Theme.onSurfaceVariant
            Accessible.ignored: true
        }
        Icon {
            visible: row.occupant && row.occupant.sharing
            name: "screen_share"
            size: 14
        }
        Icon {
            visible: row.occupant && (row.occupant.deafened || row.occupant.muted)
            name: row.occupant && row.occupant.deafened ? "headset_off" : "mic_off"
            size: 14
        }
    }
}

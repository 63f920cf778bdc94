import QtQuick
import QtQuick.Layouts
import Velmora.Core

// One person in a voice channel, indented under its tile: initials ringed
// while speaking, the name, a share icon, and a muted or deafened mark.
Item {
    id: row
    property var occupant

    objectName: "voiceOccupant_" + (occupant ? occupant.userId : "")
    implicitHeight: 26
    Accessible.role: Accessible.ListItem
    Accessible.name: occupant ? occupant.displayName : ""
    Accessible.description: occupant ? [occupant.speaking ? "Speaking" : "", occupant.sharing ? "Sharing" : "",
                                        occupant.deafened ? "Deafened" : (occupant.muted ? "Muted" : "")]
                                       .filter(s => s.length > 0).join(", ") : ""

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 40
        anchors.rightMargin: 12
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

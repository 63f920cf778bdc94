import QtQuick
import QtQuick.Layouts
import Velmora.Core

// One person in the call: initials in a circle, a green ring while they
// speak, a badge while muted or deafened, and the name. A tap on the own
// muted card unmutes; any other tap, a secondary click or a long press opens
// the participant menu.
Item {
    id: card

    required property string userId
    required property string displayName
    required property string initials
    required property bool muted
    required property bool deafened
    required property bool speaking
    required property bool self
    required property bool tapUnmutes
    required property string description

    signal unmuteRequested()
    signal menuRequested(point at)

    objectName: "participantCard_" + userId
    width: 150
    implicitHeight: column.implicitHeight

    Accessible.role: Accessible.Button
    Accessible.name: displayName
    Accessible.description: description
    Accessible.onPressAction: card.activate(Qt.point(width / 2, height / 2))

    function activate(at: point) {
        if (card.tapUnmutes)
            card.unmuteRequested();
        else
            card.menuRequested(at);
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 8

        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 2 * 34 + 8
            implicitHeight: 2 * 34 + 8

            Rectangle {
                objectName: "speakingRing"
                anchors.centerIn: parent
                width: 2 * 34 + 6
                height: width
                radius: width / 2
                color: "transparent"
                border.width: 3
                border.color: Theme.good
                opacity: card.speaking ? 1 : 0
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 150 } }
            }
            Rectangle {
                anchors.centerIn: parent
                width: 2 * 34
                height: width
                radius: 34
                color: Theme.primaryContainer
                PlainText {
                    anchors.centerIn: parent
                    text: card.initials
                    font.pixelSize: 22
                    font.weight: Font.DemiBold
                    color: Theme.onPrimaryContainer
                    Accessible.ignored: true
                }
            }
            Rectangle {
                objectName: "muteBadge"
                visible: card.muted || card.deafened
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                width: 24
                height: 24
                radius: 12
                color: Theme.errorContainer
                border.width: 2
                border.color: Theme.surface
                Icon {
                    anchors.centerIn: parent
                    name: card.deafened ? "headset_off" : "mic_off"
                    size: 14
                    color: Theme.onErrorContainer
                }
            }
        }
        PlainText {
            objectName: "participantName"
            Layout.fillWidth: true
            text: card.displayName
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.ignored: true
        }
        PlainText {
            objectName: "tapToUnmute"
            Layout.fillWidth: true
            visible: card.tapUnmutes
            text: "Tap to unmute yourself"
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: Theme.bodySmall
            color: Theme.onSurfaceVariant
        }
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        cursorShape: card.tapUnmutes ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton)
                card.menuRequested(Qt.point(mouse.x, mouse.y));
            else
                card.activate(Qt.point(card.width / 2, card.height / 2));
        }
        onPressAndHold: (mouse) => card.menuRequested(Qt.point(mouse.x, mouse.y))
    }
}

import QtQuick
import QtQuick.Layouts
import Velmora.Core

// One person over a shared screen: a small avatar ringed green while they
// speak, the name, and a crossed-out headset or microphone. A tap on the own
// muted chip unmutes; any other tap, a secondary click or a long press opens
// the participant menu.
Rectangle {
    id: chip

    required property string userId
    required property string displayName
    required property string initials
    required property bool muted
    required property bool deafened
    required property bool speaking
    required property bool tapUnmutes
    required property string description

    signal unmuteRequested()
    signal menuRequested(point at)

    function activate() {
        if (chip.tapUnmutes)
            chip.unmuteRequested();
        else
            chip.menuRequested(Qt.point(chip.width / 2, chip.height / 2));
    }

    objectName: "stripChip_" + userId
    implicitWidth: row.implicitWidth + 16
    implicitHeight: 28
    radius: 14
    color: Qt.rgba(0, 0, 0, 0.6)

    Accessible.role: Accessible.Button
    Accessible.name: displayName
    Accessible.description: description
    Accessible.onPressAction: chip.activate()

    RowLayout {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        x: 5
        spacing: 6
        Rectangle {
            implicitWidth: 18
            implicitHeight: 18
            radius: 9
            color: Theme.primaryContainer
            border.width: 1.5
            border.color: chip.speaking ? Theme.good : "transparent"
            Behavior on border.color { ColorAnimation { duration: 150 } }
            PlainText {
                anchors.centerIn: parent
                text: chip.initials
                font.pixelSize: 8
                font.weight: Font.DemiBold
                color: Theme.onPrimaryContainer
                Accessible.ignored: true
            }
        }
        PlainText {
            text: chip.displayName
            color: "white"
            font.pixelSize: Theme.bodySmall
            Layout.maximumWidth: 140
            elide: Text.ElideRight
            Accessible.ignored: true
        }
        Icon {
            visible: chip.muted || chip.deafened
            name: chip.deafened ? "headset_off" : "mic_off"
            size: 14
            color: "white"
        }
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton)
                chip.menuRequested(Qt.point(mouse.x, mouse.y));
            else
                chip.activate();
        }
        onPressAndHold: (mouse) => chip.menuRequested(Qt.point(mouse.x, mouse.y))
    }
}

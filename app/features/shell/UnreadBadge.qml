import QtQuick
import Velmora.Core

// A pill in the primary colour with an unread count ("99+" from 100 on).
// The text is given ready; an empty text shows nothing.
Rectangle {
    id: badge
    property string text

    visible: text.length > 0
    implicitWidth: Math.max(18, label.implicitWidth + 10)
    implicitHeight: 18
    radius: 9
    color: Theme.primary

    PlainText {
        id: label
        anchors.centerIn: parent
        text: badge.text
        font.pixelSize: Theme.labelSmall
        font.weight: Font.DemiBold
        color: Theme.onPrimary
    }
}

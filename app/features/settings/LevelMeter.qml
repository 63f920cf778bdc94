import QtQuick
import Velmora.Core

// The microphone's level: a 10-pixel bar with rounded ends, filled to the
// square root of the level (0 to 1) so that speech fills a useful part of it.
Rectangle {
    id: meter

    property real level: 0

    implicitHeight: 10
    radius: 5
    color: Theme.surfaceContainerHighest
    Accessible.role: Accessible.ProgressBar
    Accessible.name: "Microphone level"

    Rectangle {
        height: parent.height
        radius: parent.radius
        width: parent.width * Math.sqrt(Math.max(0, Math.min(1, meter.level)))
        color: Theme.good
        Behavior on width { NumberAnimation { duration: 180 } }
    }
}

import QtQuick
import QtQuick.Controls

// Shown while the stored session is restored: a small spinner, no text.
Item {
    objectName: "splashScreen"

    BusyIndicator {
        objectName: "splashIndicator"
        anchors.centerIn: parent
        width: 32
        height: 32
        running: true
        Accessible.name: "Loading"
    }
}

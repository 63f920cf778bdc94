import QtQuick
import Velmora.Core

// A hairline between groups: outline-variant at half strength, 1 pixel.
Rectangle {
    property int orientation: Qt.Horizontal

    implicitWidth: orientation === Qt.Horizontal ? 0 : 1
    implicitHeight: orientation === Qt.Horizontal ? 1 : 0
    color: Qt.rgba(Theme.outlineVariant.r, Theme.outlineVariant.g, Theme.outlineVariant.b, 0.5)
    Accessible.ignored: true
}

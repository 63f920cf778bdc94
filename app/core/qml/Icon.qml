import QtQuick
import Velmora.Core

// One glyph of the Material Icons font, named by its ligature ("settings").
Text {
    property string name
    property int size: 20

    text: name
    font.family: Theme.iconFontFamily
    font.pixelSize: size
    color: Theme.onSurfaceVariant
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}

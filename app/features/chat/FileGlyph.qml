import QtQuick
import Velmora.Core

// A file shown by its name under one icon (the same for every kind of file):
// the pending chips of files that are not pictures.
Column {
    id: glyph

    property string fileName

    spacing: 4

    Icon {
        anchors.horizontalCenter: parent.horizontalCenter
        name: "movie"
        size: 20
        color: Theme.onSurfaceVariant
    }
    PlainText {
        objectName: "fileGlyphName"
        width: glyph.width
        text: glyph.fileName
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        maximumLineCount: 2
        elide: Text.ElideRight
        font.pixelSize: 13 // 9.5 pt
        color: Theme.onSurface
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core

// Screens or windows to share as tiles of their pictures, at most 190 pixels
// wide and 10 apart, each 1.25 times as wide as tall, the name under the
// picture; or the empty text, centred.
Item {
    id: grid

    property var sources: []
    property string selectedId
    property string emptyText

    signal picked(string sourceId)

    readonly property int columns: Math.max(1, Math.ceil((width + 10) / (190 + 10)))
    readonly property real tileWidth: (width - (columns - 1) * 10) / columns

    PlainText {
        anchors.centerIn: parent
        visible: grid.sources.length === 0
        text: grid.emptyText
        color: Theme.onSurfaceVariant
    }

    GridView {
        anchors.fill: parent
        visible: grid.sources.length > 0
        clip: true
        cellWidth: grid.tileWidth + 10
        cellHeight: grid.tileWidth / 1.25 + 10
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        model: grid.sources
        delegate: SourceTile {
            width: grid.tileWidth
            height: grid.tileWidth / 1.25
            chosenId: grid.selectedId
            onPicked: sourceId => grid.picked(sourceId)
        }
    }
}

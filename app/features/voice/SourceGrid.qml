import QtQuick
import QtQuick.Controls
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

    Flickable {
        anchors.fill: parent
        visible: grid.sources.length > 0
        clip: true
        contentWidth: width
        contentHeight: tiles.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Grid {
            id: tiles
            columns: grid.columns
            spacing: 10
            Repeater {
                model: grid.sources
                delegate: SourceTile {}
                // Outer names are wired here: a delegate sees only its own.
                onItemAdded: (index, item) => {
                    item.width = Qt.binding(() => grid.tileWidth);
                    item.height = Qt.binding(() => grid.tileWidth / 1.25);
                    item.chosenId = Qt.binding(() => grid.selectedId);
                    item.picked.connect(grid.picked);
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Velmora.Core

// The content pane with nothing selected.
Item {
    objectName: "emptyState"

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 12

        Icon {
            Layout.alignment: Qt.AlignHCenter
            name: "forum"
            size: 64
            color: Theme.outline
        }
        PlainText {
            objectName: "emptyStateText"
            Layout.alignment: Qt.AlignHCenter
            text: "Select a channel to start"
            font.pixelSize: Theme.bodyLarge
            color: Theme.onSurfaceVariant
        }
    }
}

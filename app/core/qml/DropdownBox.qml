import QtQuick
import QtQuick.Controls
import Velmora.Core

// A drop-down field in the house style of the text fields (a faint filled
// box, a primary outline while focused) whose entries are plain text, cut
// with an ellipsis when too long. The model is a list of texts.
ComboBox {
    id: box

    font.family: Theme.fontFamily
    font.pixelSize: Theme.bodyMedium
    Accessible.description: box.displayText

    contentItem: PlainText {
        leftPadding: 14
        rightPadding: box.indicator ? box.indicator.width : 0
        text: box.displayText
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        color: box.enabled ? Theme.onSurface : Theme.disabledContent
        Accessible.ignored: true
    }

    background: Rectangle {
        objectName: "dropdownBackground"
        implicitWidth: 140
        implicitHeight: 40
        radius: 8
        color: Qt.rgba(Theme.surfaceContainerHighest.r, Theme.surfaceContainerHighest.g,
                       Theme.surfaceContainerHighest.b, 0.4)
        border.width: box.visualFocus || box.popup.visible ? 1.5 : 0
        border.color: Theme.primary
    }

    delegate: ItemDelegate {
        id: entry
        required property int index
        required property string modelData
        objectName: "dropdownEntry_" + entry.modelData
        width: entry.ListView.view ? entry.ListView.view.width : entry.implicitWidth
        text: entry.modelData
        highlighted: entry.ListView.view !== null && entry.ListView.view.currentIndex === entry.index
        contentItem: PlainText {
            text: entry.modelData
            elide: Text.ElideRight
            Accessible.ignored: true
        }
        Accessible.name: entry.modelData
    }
}

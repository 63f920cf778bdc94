import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core

// A context menu at a point of the window: one row per entry (title, optional
// subtitle and icon; disabled rows dimmed; destructive ones in the error
// colour). Made and awaited by showMenu() in C++; Escape or a click outside
// closes it without a choice.
Popup {
    id: menu
    objectName: "contextMenu"

    property ChoiceRequest request
    property var entries: []
    property point position

    function pick(index: int) {
        if (menu.request)
            menu.request.finish(index);
        menu.close();
    }

    // Inside the window, whatever the point.
    x: Math.max(8, Math.min(position.x, (parent ? parent.width : 0) - width - 8))
    y: Math.max(8, Math.min(position.y, (parent ? parent.height : 0) - height - 8))
    width: Math.max(200, Math.min(320, column.implicitWidth + leftPadding + rightPadding))
    implicitHeight: column.implicitHeight + topPadding + bottomPadding
    padding: 4
    modal: false
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onOpened: {
        for (let i = 0; i < repeater.count; ++i) {
            if (menu.entries[i].enabled) {
                repeater.itemAt(i).forceActiveFocus();
                break;
            }
        }
    }
    onClosed: {
        if (menu.request)
            menu.request.finish(-1);
    }

    background: Rectangle {
        radius: 8
        color: Theme.surfaceContainer
        border.width: 1
        border.color: Theme.outlineVariant
    }

    // A child rather than the content item, so that its parts can be named.
    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 0
        Accessible.role: Accessible.PopupMenu

        Repeater {
            model: menu.entries.filter(e => e.header)
            delegate: Column {
                id: heading
                required property var modelData
                Layout.fillWidth: true
                Layout.margins: 12
                spacing: 2
                PlainText {
                    objectName: "menuHeaderTitle"
                    text: heading.modelData.title
                    font.weight: Font.DemiBold
                }
                PlainText {
                    objectName: "menuHeaderSubtitle"
                    text: heading.modelData.subtitle
                    font.pixelSize: Theme.bodySmall
                    color: Theme.onSurfaceVariant
                }
                Separator {
                    width: parent.width
                }
            }
        }

        Repeater {
            id: repeater
            model: menu.entries

            // Outer names are wired in onItemAdded: a delegate sees only its own.
            onItemAdded: (index, item) => {
                item.picked.connect(menu.pick);
                if (index > 0) {
                    const previous = repeater.itemAt(index - 1);
                    previous.KeyNavigation.down = item;
                    item.KeyNavigation.up = previous;
                }
            }

            delegate: ListRow {
                id: entry
                signal picked(int index)
                required property var modelData
                required property int index
                objectName: "menuEntry" + entry.index
                Layout.fillWidth: true
                text: entry.modelData.title
                subtitle: entry.modelData.header ? "" : entry.modelData.subtitle
                iconName: entry.modelData.icon
                enabled: entry.modelData.enabled
                // A heading is read, not picked: drawn as text, without the dimming of a disabled entry.
                visible: !entry.modelData.header
                contentColor: entry.modelData.destructive ? Theme.error : Theme.onSurface
                Accessible.role: Accessible.MenuItem
                onClicked: entry.picked(entry.index)
                Layout.topMargin: entry.modelData.dividerBefore ? 9 : 0

                Rectangle {
                    visible: entry.modelData.dividerBefore === true
                    y: -5
                    width: parent.width
                    height: 1
                    color: Theme.outlineVariant
                }
            }
        }
    }
}

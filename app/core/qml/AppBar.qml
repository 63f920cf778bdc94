import QtQuick
import QtQuick.Layouts
import Velmora.Core

// A top bar: surface background and on-surface text, the title at the start.
// Flat until content scrolls under it, then lifted one level (the surface
// tinted with the primary colour, as Material 3 shows elevation).
Rectangle {
    id: bar

    property string title
    // True while the content below has been scrolled under the bar.
    property bool scrolledUnder: false
    // Items at the start (a back button) and at the end (actions).
    property alias leadingItems: leadingRow.data
    default property alias actions: actionRow.data

    implicitHeight: 56
    color: scrolledUnder ? Qt.tint(Theme.surface, Qt.rgba(Theme.surfaceTint.r, Theme.surfaceTint.g,
                                                          Theme.surfaceTint.b, 0.05))
                         : Theme.surface

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 8

        Row {
            id: leadingRow
            Layout.alignment: Qt.AlignVCenter
        }
        PlainText {
            Layout.fillWidth: true
            Layout.leftMargin: leadingRow.children.length > 0 ? 0 : 8
            text: bar.title
            elide: Text.ElideRight
            font.pixelSize: Theme.titleLarge
            color: Theme.onSurface
            Accessible.role: Accessible.Heading
            Accessible.name: bar.title
        }
        Row {
            id: actionRow
            Layout.alignment: Qt.AlignVCenter
            spacing: 4
        }
    }
}

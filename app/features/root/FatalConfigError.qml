import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core

// A refusal page for a misconfigured build. No buttons: the application
// cannot be used past it; the body is selectable so the build line can be copied.
Item {
    id: page
    objectName: "fatalConfigError"

    property string title
    property string body

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(560, page.width - 48)
        spacing: 0

        Label {
            objectName: "fatalIcon"
            text: "\uf012" // gpp_bad: a shield marked as failed
            font.family: Theme.iconFontFamily
            font.pixelSize: 48
            color: Theme.error
            Accessible.ignored: true
        }
        Item { Layout.preferredHeight: 16 }
        Label {
            objectName: "fatalTitle"
            Layout.fillWidth: true
            text: page.title
            font.family: Theme.fontFamily
            font.pixelSize: 24
            color: Theme.onSurface
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
            Accessible.name: page.title
        }
        Item { Layout.preferredHeight: 12 }
        TextEdit {
            objectName: "fatalBody"
            Layout.fillWidth: true
            text: page.body
            readOnly: true
            selectByMouse: true
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: 14
            color: Theme.onSurfaceVariant
            selectionColor: Theme.primary
            selectedTextColor: Theme.onPrimary
            Accessible.role: Accessible.StaticText
            Accessible.name: page.body
        }
    }
}

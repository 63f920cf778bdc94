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
            font.family: "Material Icons"
            font.pixelSize: 48
            color: Theme.error
            Accessible.ignored: true
        }
        Item { Layout.preferredHeight: 16 }
        Label {
            objectName: "fatalTitle"
            Layout.fillWidth: true
            text: page.title
            font.pixelSize: 24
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
            font.pixelSize: 14
            Accessible.role: Accessible.StaticText
            Accessible.name: page.body
        }
    }
}

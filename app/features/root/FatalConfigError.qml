import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core
import Velmora.Root

// A refusal page for a misconfigured build. No buttons: the application
// cannot be used past it; the body is selectable so the build line can be copied.
Item {
    id: page
    objectName: "fatalConfigError"

    FatalConfigErrorState {
        id: refusal
    }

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
        PlainText {
            objectName: "fatalTitle"
            Layout.fillWidth: true
            text: refusal.title
            font.pixelSize: Theme.headlineSmall
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
        }
        Item { Layout.preferredHeight: 12 }
        TextEdit {
            objectName: "fatalBody"
            Layout.fillWidth: true
            text: refusal.body
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyMedium
            color: Theme.onSurfaceVariant
            selectionColor: Theme.primary
            selectedTextColor: Theme.onPrimary
            Accessible.role: Accessible.StaticText
            Accessible.name: refusal.body
        }
    }
}

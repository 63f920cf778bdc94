import QtQuick
import QtQuick.Layouts
import Velmora.App
import Velmora.Core

// Stands where the shell will be.
Item {
    objectName: "shellPlaceholder"

    ShellPlaceholderState {
        id: state
    }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 12

        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Velmora"
            font.pixelSize: 22
            color: Theme.onSurface
        }
        Text {
            objectName: "shellUserName"
            Layout.alignment: Qt.AlignHCenter
            text: state.userName
            font.pixelSize: 16
            color: Theme.onSurface
        }
        Text {
            objectName: "shellConnection"
            Layout.alignment: Qt.AlignHCenter
            text: state.connection
            font.pixelSize: 13
            color: Theme.onSurfaceVariant
        }
        TextButton {
            objectName: "shellSignOut"
            Layout.alignment: Qt.AlignHCenter
            text: "Sign out"
            onClicked: state.signOut()
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The host's message that no sound device exists: an information icon, the
// text and one OK button. Closing the window in any way dismisses it.
Window {
    id: dialog
    objectName: "noAudioDialog"

    property string message

    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    width: 460
    height: layout.implicitHeight + 40
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    color: "#F3F3F3"

    ColumnLayout {
        id: layout
        anchors.fill: parent
        anchors.margins: 20
        spacing: 20

        RowLayout {
            spacing: 16
            Layout.fillWidth: true

            Label {
                objectName: "noAudioIcon"
                Layout.alignment: Qt.AlignTop
                text: "\ue88e" // info
                font.family: "Material Icons"
                font.pixelSize: 36
                color: "#1565C0"
                Accessible.ignored: true
            }
            Label {
                objectName: "noAudioText"
                Layout.fillWidth: true
                text: dialog.message
                wrapMode: Text.Wrap
                font.family: "Inter"
                font.pixelSize: 14
                color: "#1B1B1B"
                Accessible.role: Accessible.StaticText
                Accessible.name: dialog.message
            }
        }

        Button {
            id: okButton
            objectName: "noAudioOk"
            Layout.alignment: Qt.AlignRight
            text: "OK"
            focus: true
            onClicked: dialog.close()
            Accessible.role: Accessible.Button
            Accessible.name: text
            Accessible.onPressAction: dialog.close()
            Keys.onReturnPressed: dialog.close()
            Keys.onEnterPressed: dialog.close()
            Keys.onEscapePressed: dialog.close()
        }
    }
}

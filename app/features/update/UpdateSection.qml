import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Velmora.Core
import Velmora.Update

// The options' "Updates" section: the running version and a check on demand
// with its outcome line. `scrollRequested` asks the dialog to bring the
// outcome line into view.
ColumnLayout {
    id: section
    objectName: "updateSection"

    signal scrollRequested(Item target)

    spacing: 8

    // Set when an outcome arrives; the scroll waits for the frame that lays the line out.
    property bool revealPending: false

    UpdateSectionState {
        id: updates
        onOutcomeShown: section.revealPending = true
    }

    Connections {
        target: section.Window.window
        enabled: section.revealPending
        function onFrameSwapped() {
            section.revealPending = false;
            section.scrollRequested(outcomeLine);
        }
    }

    PlainText {
        objectName: "updateSectionHeading"
        Layout.fillWidth: true
        text: updates.heading
        font.pixelSize: Theme.titleSmall
        font.weight: Font.Medium
        Accessible.role: Accessible.Heading
    }
    PlainText {
        objectName: "updateSectionExplanation"
        Layout.fillWidth: true
        text: updates.explanation
        wrapMode: Text.Wrap
        font.pixelSize: Theme.bodySmall
        color: Theme.onSurfaceVariant
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        PlainText {
            objectName: "updateSectionVersion"
            Layout.fillWidth: true
            text: updates.versionLine
            elide: Text.ElideRight
        }
        // The tonal form: secondary container.
        FilledButton {
            objectName: "checkForUpdatesButton"
            text: updates.checkLabel
            busy: updates.busy
            enabled: !updates.busy
            containerColor: Theme.secondaryContainer
            contentColor: Theme.onSecondaryContainer
            onClicked: updates.checkForUpdates()
        }
    }

    RowLayout {
        id: outcomeLine
        objectName: "updateOutcomeLine"
        Layout.fillWidth: true
        visible: updates.outcome !== UpdateSectionState.None
        spacing: 8

        Icon {
            objectName: "updateOutcomeIcon"
            Layout.alignment: Qt.AlignTop
            size: 18
            name: updates.outcome === UpdateSectionState.UpToDate ? "check_circle"
                : updates.outcome === UpdateSectionState.Offered ? "download" : "error"
            color: updates.outcome === UpdateSectionState.UpToDate ? Theme.good
                 : updates.outcome === UpdateSectionState.Offered ? Theme.primary : Theme.tertiary
        }
        PlainText {
            objectName: "updateOutcomeText"
            Layout.fillWidth: true
            text: updates.outcomeText
            wrapMode: Text.Wrap
            font.pixelSize: Theme.bodySmall
            color: Theme.onSurfaceVariant
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core
import Velmora.Settings

// The options' "Audio" section: devices, gain, processing and the
// microphone test. A test left running stops when the section goes.
ColumnLayout {
    id: section
    objectName: "audioSection"

    spacing: 10

    AudioSectionScreen {
        id: audio
    }

    PlainText {
        objectName: "audioHeading"
        Layout.fillWidth: true
        text: audio.heading
        font.pixelSize: Theme.titleSmall
        font.weight: Font.Medium
        Accessible.role: Accessible.Heading
    }
    PlainText {
        Layout.fillWidth: true
        text: audio.explanation
        wrapMode: Text.Wrap
        font.pixelSize: Theme.bodySmall
        color: Theme.onSurfaceVariant
    }

    BusyIndicator {
        objectName: "audioLoading"
        visible: audio.loading
        running: visible
        implicitWidth: 24
        implicitHeight: 24
        padding: 0
        Accessible.ignored: true
    }

    ColumnLayout {
        Layout.fillWidth: true
        visible: !audio.loading
        spacing: 10

        DeviceDropdown {
            objectName: "microphoneDropdown"
            Layout.fillWidth: true
            label: audio.microphoneLabel
            choices: audio.inputChoices
            shownIndex: audio.inputIndex
            onChosen: (index) => audio.chooseMicrophone(index)
        }
        DeviceDropdown {
            objectName: "speakersDropdown"
            Layout.fillWidth: true
            label: audio.speakersLabel
            choices: audio.outputChoices
            shownIndex: audio.outputIndex
            onChosen: (index) => audio.chooseSpeakers(index)
        }

        RowLayout {
            Layout.fillWidth: true
            PlainText {
                Layout.fillWidth: true
                text: audio.gainLabel
            }
            PlainText {
                objectName: "gainValue"
                text: audio.gainText
                font.weight: Font.Medium
            }
        }
        // 0 to 5 in 25 steps of 0.2, named by the same percentage.
        Slider {
            id: gain
            objectName: "gainSlider"
            Layout.fillWidth: true
            from: 0
            to: 5
            stepSize: 0.2
            snapMode: Slider.SnapAlways
            value: audio.gainValue
            Accessible.name: audio.gainLabel
            Accessible.description: audio.gainText
            onMoved: audio.setGain(gain.value)
            ToolTip.visible: gain.pressed
            ToolTip.text: audio.gainText
        }
        PlainText {
            objectName: "gainHint"
            Layout.fillWidth: true
            text: audio.hint
            wrapMode: Text.Wrap
            font.pixelSize: Theme.bodySmall
            color: Theme.onSurfaceVariant
        }

        Repeater {
            model: audio.processingTitles.length
            // The section's state reaches each switch here: a delegate sees only its own names.
            onItemAdded: (index, item) => item.section = audio
            delegate: ProcessingSwitch {
                id: processing
                required property int index
                property AudioSectionScreen section
                objectName: "processingSwitch" + processing.index
                Layout.fillWidth: true
                title: processing.section ? processing.section.processingTitles[processing.index] : ""
                help: processing.section ? processing.section.processingHelp[processing.index] ?? "" : ""
                checked: processing.section ? processing.section.processingValues[processing.index] ?? true : true
                onToggled: (on) => processing.section.setProcessing(processing.index, on)
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            // The tonal form, with the microphone (or stop) icon before the label.
            FilledButton {
                id: testButton
                objectName: "testMicrophoneButton"
                text: audio.testButtonText
                containerColor: Theme.secondaryContainer
                contentColor: Theme.onSecondaryContainer
                leftPadding: 44
                onClicked: audio.toggleTest()
                Icon {
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    name: audio.testIcon
                    size: 18
                    color: Theme.onSecondaryContainer
                }
            }
            TextButton {
                objectName: "serverDefaultsButton"
                text: audio.serverDefaultsLabel
                onClicked: audio.useServerDefaults()
            }
        }

        ColumnLayout {
            objectName: "testMeter"
            Layout.fillWidth: true
            visible: audio.testRunning
            spacing: 6
            LevelMeter {
                Layout.fillWidth: true
                level: audio.meterLevel
            }
            PlainText {
                objectName: "meterText"
                Layout.fillWidth: true
                text: audio.meterText
                wrapMode: Text.Wrap
                font.pixelSize: Theme.bodySmall
                color: Theme.onSurfaceVariant
            }
        }

        PlainText {
            objectName: "testError"
            Layout.fillWidth: true
            visible: audio.testError.length > 0
            text: audio.testError
            wrapMode: Text.Wrap
            font.pixelSize: Theme.bodySmall
            color: Theme.error
            Accessible.role: Accessible.AlertMessage
        }
    }

    PlainText {
        objectName: "audioSectionError"
        Layout.fillWidth: true
        visible: audio.sectionError.length > 0
        text: audio.sectionError
        wrapMode: Text.Wrap
        font.pixelSize: Theme.bodySmall
        color: Theme.error
        Accessible.role: Accessible.AlertMessage
    }

    ColumnLayout {
        objectName: "systemNotices"
        Layout.fillWidth: true
        visible: audio.notices.length > 0
        spacing: 4
        PlainText {
            Layout.fillWidth: true
            text: audio.noticesHeading
            font.pixelSize: Theme.bodySmall
            font.weight: Font.Medium
            Accessible.role: Accessible.Heading
        }
        Repeater {
            model: audio.notices
            delegate: PlainText {
                required property string modelData
                Layout.fillWidth: true
                text: modelData
                wrapMode: Text.Wrap
                font.pixelSize: Theme.bodySmall
                color: Theme.onSurfaceVariant
            }
        }
    }
}

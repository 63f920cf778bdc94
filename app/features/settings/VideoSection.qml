import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core
import Velmora.Settings

// The options' "Video" section: the screen share's frame rate, and the rate
// it will really run at under the server's ceiling.
ColumnLayout {
    id: section
    objectName: "videoSection"

    spacing: 10

    VideoSectionScreen {
        id: video
    }

    PlainText {
        objectName: "videoHeading"
        Layout.fillWidth: true
        text: video.heading
        font.pixelSize: Theme.titleSmall
        font.weight: Font.Medium
        Accessible.role: Accessible.Heading
    }
    PlainText {
        Layout.fillWidth: true
        text: video.explanation
        wrapMode: Text.Wrap
        font.pixelSize: Theme.bodySmall
        color: Theme.onSurfaceVariant
    }

    // A segmented choice of three.
    Row {
        objectName: "frameRateChoice"
        Accessible.role: Accessible.Grouping
        Accessible.name: video.heading
        Repeater {
            model: video.choices
            // The section's state reaches each segment here: a delegate sees only its own names.
            onItemAdded: (index, item) => item.section = video
            delegate: AbstractButton {
                id: segment
                required property int index
                required property string modelData
                property VideoSectionScreen section
                readonly property bool chosen: segment.section !== null && segment.section.choiceIndex === segment.index
                objectName: "frameRate" + segment.index
                implicitWidth: Math.max(96, contentItem.implicitWidth + 12)
                implicitHeight: 36
                checkable: true
                checked: chosen
                Accessible.role: Accessible.RadioButton
                Accessible.name: segment.modelData
                Accessible.checkable: true
                Accessible.checked: chosen
                onClicked: segment.section.choose(segment.index)
                background: Rectangle {
                    color: segment.chosen ? Theme.secondaryContainer : "transparent"
                    border.color: Theme.outline
                    border.width: 1
                    radius: 4
                }
                contentItem: Row {
                    spacing: 6
                    leftPadding: 12
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: segment.chosen
                        name: "check"
                        size: 16
                        color: Theme.onSecondaryContainer
                    }
                    PlainText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: segment.modelData
                        font.pixelSize: Theme.labelLarge
                        color: segment.chosen ? Theme.onSecondaryContainer : Theme.onSurface
                        Accessible.ignored: true
                    }
                }
            }
        }
    }

    RowLayout {
        objectName: "frameRateLine"
        Layout.fillWidth: true
        visible: video.lineText.length > 0
        spacing: 8
        Icon {
            Layout.alignment: Qt.AlignTop
            name: video.lineLimited ? "info" : "check"
            size: 18
            color: video.lineLimited ? Theme.secondary : Theme.onSurfaceVariant
        }
        PlainText {
            objectName: "frameRateText"
            Layout.fillWidth: true
            text: video.lineText
            wrapMode: Text.Wrap
            font.pixelSize: Theme.bodySmall
            color: Theme.onSurfaceVariant
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Velmora.Core
import Velmora.Shell

// The content pane for a channel whose own view is not part of this build:
// the channel's header over an empty page.
Item {
    objectName: "channelPlaceholder"

    ChannelHeaderState {
        id: header
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            spacing: 8

            Icon {
                name: header.voice ? "volume_up" : (header.direct ? "alternate_email" : "tag")
            }
            PlainText {
                objectName: "channelHeaderName"
                text: header.name
                font.pixelSize: Theme.titleMedium
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
            }
            PlainText {
                objectName: "channelHeaderTopic"
                Layout.fillWidth: true
                visible: header.topic.length > 0
                text: header.topic
                elide: Text.ElideRight
                color: Theme.onSurfaceVariant
            }
        }
        Separator {
            Layout.fillWidth: true
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}

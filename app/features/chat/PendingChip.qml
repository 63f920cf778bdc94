import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Shapes
import Velmora.Core
import Velmora.Chat

// One file waiting to go with the next message: its thumbnail (a picture) or
// its glyph, a dark veil with the upload's progress while it uploads, a veil
// in the error colour when it failed (the reason shows on hover), and a small
// round button at the top right that takes it away.
Item {
    id: chip

    required property PendingAttachment attachment
    // The chip outlives its file for a moment when the file is removed.
    readonly property bool uploading: chip.attachment ? chip.attachment.uploading : false
    readonly property bool failed: chip.attachment ? chip.attachment.failed : false
    readonly property real progress: chip.attachment ? chip.attachment.progress : 0
    readonly property string errorText: chip.attachment ? chip.attachment.errorText : ""
    required property string name

    signal removeRequested()

    // The tile, and room for the button that sticks out of its top right corner.
    implicitWidth: 80 + 6
    implicitHeight: 80 + 8

    Rectangle {
        id: tile
        objectName: "pendingTile"
        y: 8
        width: 80
        height: 80
        radius: 8
        clip: true
        color: Theme.withAlpha(Theme.primary, 0.08)
        border.width: 1
        border.color: chip.failed ? Theme.error : Theme.withAlpha(Theme.outlineVariant, 0.5)

        Image {
            id: thumbnail
            objectName: "pendingThumbnail"
            anchors.fill: parent
            anchors.margins: 1
            visible: status === Image.Ready
            source: chip.attachment ? chip.attachment.thumbnailSource : ""
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            Accessible.ignored: true
        }
        FileGlyph {
            objectName: "pendingGlyph"
            anchors.centerIn: parent
            width: parent.width - 12
            visible: !thumbnail.visible
            fileName: chip.name
        }

        // Uploading: the progress, or a spinner until there is some.
        Rectangle {
            objectName: "pendingUploading"
            anchors.fill: parent
            visible: chip.uploading
            color: Qt.rgba(0, 0, 0, 0.45)
            Shape {
                anchors.centerIn: parent
                width: 24
                height: 24
                visible: chip.progress > 0
                ShapePath {
                    strokeColor: "white"
                    strokeWidth: 2.5
                    fillColor: "transparent"
                    capStyle: ShapePath.RoundCap
                    PathAngleArc {
                        centerX: 12
                        centerY: 12
                        radiusX: 10.75
                        radiusY: 10.75
                        startAngle: -90
                        sweepAngle: 360 * Math.min(1, chip.progress)
                    }
                }
            }
            BusyIndicator {
                anchors.centerIn: parent
                width: 24
                height: 24
                visible: chip.progress <= 0
                running: visible
                Material.accent: "white"
            }
        }

        // Failed: the error colour, and why on hover.
        Rectangle {
            objectName: "pendingFailed"
            anchors.fill: parent
            visible: chip.failed
            color: Theme.withAlpha(Theme.error, 0.25)
            Icon {
                anchors.centerIn: parent
                name: "error"
                size: 22
                color: Theme.error
            }
            HoverHandler {
                id: failedHover
            }
            ToolTip.visible: failedHover.hovered && chip.errorText !== ""
            ToolTip.text: chip.errorText
        }
    }

    // Round, at the top right, sticking out of the tile by 6 pixels.
    RoundButton {
        objectName: "pendingRemove"
        x: tile.width + 6 - width
        y: tile.y - 6
        width: 22
        height: 22
        padding: 0
        topInset: 0
        bottomInset: 0
        leftInset: 0
        rightInset: 0
        radius: 11
        Material.background: Theme.inverseSurface
        Material.elevation: 1
        focusPolicy: Qt.TabFocus
        contentItem: Icon {
            name: "close"
            size: 14
            color: Theme.onInverseSurface
        }
        onClicked: chip.removeRequested()
        ToolTip.visible: hovered
        ToolTip.text: "Remove " + chip.name
        Accessible.name: "Remove " + chip.name
    }

    Accessible.role: Accessible.ListItem
    Accessible.name: chip.failed ? chip.name + ": " + chip.errorText
                                            : chip.uploading ? chip.name + ", uploading" : chip.name
}

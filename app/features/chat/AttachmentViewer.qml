import QtQuick
import QtQuick.Controls
import Velmora.Core
import Velmora.Chat

// An image at full size over the whole window, darkened behind: pan by
// dragging, zoom with the wheel, a pinch or + and -; "Save to your computer"
// keeps it open; "Close", Escape or a click outside the image closes it.
// Made by Attachments.showFullSize, which deletes it once closed.
Popup {
    id: viewer

    property var attachment: ({})
    // Decoded for the window at up to twice its size, so zooming in keeps detail.
    property int decodeWidth: 1600
    property int decodeHeight: 1200

    readonly property real minimumZoom: 1
    readonly property real maximumZoom: 8

    function zoomBy(factor: real) {
        picture.scale = Math.max(viewer.minimumZoom, Math.min(viewer.maximumZoom, picture.scale * factor));
        if (picture.scale <= viewer.minimumZoom) {
            picture.x = 0;
            picture.y = 0;
        }
    }

    objectName: "attachmentViewer"
    modal: true
    dim: false
    focus: true
    closePolicy: Popup.CloseOnEscape
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    padding: 0
    onOpened: stage.forceActiveFocus()

    background: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.87)
    }

    Item {
        id: stage
        anchors.fill: parent
        objectName: "attachmentViewerStage"
        focus: true
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Plus || event.key === Qt.Key_Equal) {
                viewer.zoomBy(1.25);
                event.accepted = true;
            } else if (event.key === Qt.Key_Minus) {
                viewer.zoomBy(0.8);
                event.accepted = true;
            }
        }

        // Everything outside the image closes the viewer.
        MouseArea {
            id: backdrop
            objectName: "attachmentViewerBackdrop"
            anchors.fill: parent
            onClicked: (mouse) => {
                const p = backdrop.mapToItem(picture, mouse.x, mouse.y);
                const left = (picture.width - picture.paintedWidth) / 2;
                const top = (picture.height - picture.paintedHeight) / 2;
                const inside = picture.status === Image.Ready
                               && p.x >= left && p.x <= left + picture.paintedWidth
                               && p.y >= top && p.y <= top + picture.paintedHeight;
                if (!inside)
                    viewer.close();
            }
            onWheel: (wheel) => viewer.zoomBy(wheel.angleDelta.y > 0 ? 1.2 : 1 / 1.2)
        }

        // An animated GIF plays here too, from the same cached bytes.
        AttachmentLocalCopy {
            id: gifCopy
            autoFetch: (viewer.attachment.content_type || "") === "image/gif"
                       && Attachments.animationFits(viewer.attachment.width, viewer.attachment.height)
            url: viewer.attachment.url || ""
            contentType: viewer.attachment.content_type || ""
        }

        Image {
            id: picture
            objectName: "attachmentViewerImage"
            width: stage.width
            height: stage.height
            asynchronous: true
            fillMode: Image.PreserveAspectFit
            opacity: moving.status === Image.Ready ? 0 : 1
            source: Attachments.imageSource(viewer.attachment.url || "")
            sourceSize.width: viewer.decodeWidth
            sourceSize.height: viewer.decodeHeight
            Accessible.role: Accessible.Graphic
            Accessible.name: viewer.attachment.filename || ""

            DragHandler {
                objectName: "attachmentViewerPan"
                enabled: picture.scale > viewer.minimumZoom
            }
            PinchHandler {
                minimumScale: viewer.minimumZoom
                maximumScale: viewer.maximumZoom
            }
            AnimatedImage {
                id: moving
                anchors.fill: parent
                visible: moving.status === Image.Ready
                fillMode: Image.PreserveAspectFit
                source: gifCopy.source
                Accessible.ignored: true
            }
        }

        BusyIndicator {
            anchors.centerIn: parent
            running: picture.status === Image.Loading
            visible: running
        }
        Column {
            anchors.centerIn: parent
            visible: picture.status === Image.Error
            spacing: 8
            objectName: "attachmentViewerFailed"
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "broken_image"
                size: 36
                color: "white"
            }
            PlainText {
                text: "Could not load this image"
                color: "white"
            }
        }

        Row {
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 12
            spacing: 4
            IconButton {
                objectName: "attachmentViewerSave"
                iconName: "download"
                tooltip: "Save to your computer"
                contentColor: "white"
                onClicked: Attachments.save(viewer.attachment)
            }
            IconButton {
                objectName: "attachmentViewerClose"
                iconName: "close"
                tooltip: "Close"
                contentColor: "white"
                onClicked: viewer.close()
            }
        }
    }
}

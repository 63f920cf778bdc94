import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import QtQuick.Window
import Velmora.Core
import Velmora.Chat

// One attachment below its message: an image drawn inline that opens the
// full-size viewer, a video poster that plays inline on request, or a file
// chip that saves the file. Attachment bytes only ever come through the
// session's client (the image provider or a private local copy).
Item {
    id: view

    // The attachment's fields as the server sends them ("id", "url",
    // "content_type", "filename", "size", "width", "height", "duration_ms",
    // "thumbnail_url").
    required property var attachment

    readonly property string kind: Attachments.viewKind(view.attachment.content_type || "")

    objectName: "attachment_" + (view.attachment.id || "")
    implicitWidth: shown.implicitWidth
    implicitHeight: shown.implicitHeight

    // Only the chosen view is made.
    Loader {
        id: shown
        sourceComponent: view.kind === "image" ? imageView : (view.kind === "video" ? videoView : chipView)
    }
    Binding {
        target: shown.item
        property: "attachment"
        value: view.attachment
        when: shown.item !== null
    }

    Component {
        id: imageView
        InlineImage {}
    }
    Component {
        id: videoView
        InlineVideo {}
    }
    Component {
        id: chipView
        FileChip {}
    }

    // The common frame of images and videos: its content clipped, a thin
    // border with rounded corners, the hand cursor and a click when tappable.
    component Framed: Item {
        id: framed
        property bool tappable: false
        default property alias content: holder.data
        signal tapped

        Item {
            id: holder
            anchors.fill: parent
            clip: true
        }
        // Rounded corners for any renderer: the page's colour laid over what
        // lies outside a radius of 8.
        Shape {
            anchors.fill: parent
            ShapePath {
                strokeWidth: -1
                fillColor: Theme.surface
                fillRule: ShapePath.OddEvenFill
                startX: 0
                startY: 0
                PathLine { x: framed.width; y: 0 }
                PathLine { x: framed.width; y: framed.height }
                PathLine { x: 0; y: framed.height }
                PathLine { x: 0; y: 0 }
                PathMove { x: 8; y: 0 }
                PathLine { x: framed.width - 8; y: 0 }
                PathArc { x: framed.width; y: 8; radiusX: 8; radiusY: 8 }
                PathLine { x: framed.width; y: framed.height - 8 }
                PathArc { x: framed.width - 8; y: framed.height; radiusX: 8; radiusY: 8 }
                PathLine { x: 8; y: framed.height }
                PathArc { x: 0; y: framed.height - 8; radiusX: 8; radiusY: 8 }
                PathLine { x: 0; y: 8 }
                PathArc { x: 8; y: 0; radiusX: 8; radiusY: 8 }
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 8
            color: "transparent"
            border.width: 1
            border.color: Theme.withAlpha(Theme.outlineVariant, 0.4)
        }
        HoverHandler {
            enabled: framed.tappable
            cursorShape: Qt.PointingHandCursor
        }
        TapHandler {
            enabled: framed.tappable
            onTapped: framed.tapped()
        }
        // Reached with Tab and opened with Enter or Space too; a ring shows the focus.
        activeFocusOnTab: framed.tappable
        Keys.onReturnPressed: framed.tapped()
        Keys.onEnterPressed: framed.tapped()
        Keys.onSpacePressed: framed.tapped()
        Rectangle {
            anchors.fill: parent
            anchors.margins: -2
            radius: 10
            color: "transparent"
            border.width: 2
            border.color: Theme.primary
            visible: framed.activeFocus
        }
    }

    // A box of the attachment's size (240 x 160 when unknown) while an image
    // loads or when it failed, its content centred.
    component Placeholder: Rectangle {
        radius: 8
        color: Theme.withAlpha(Theme.surfaceContainerHighest, 0.4)
    }

    // An image fitted inside its frame without cropping, decoded at the size shown.
    component InlineImage: Framed {
        id: inline
        property var attachment: ({})

        readonly property bool knownAspect: Attachments.hasAspectRatio(inline.attachment.width, inline.attachment.height)
        readonly property bool ready: picture.status === Image.Ready
        readonly property size frame: inline.knownAspect || !inline.ready
                                      ? Attachments.frameSize(inline.attachment.width, inline.attachment.height)
                                      : Attachments.frameSize(picture.implicitWidth, picture.implicitHeight)
        readonly property real density: Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
        // Animated GIFs play from a private copy once it is there; their bytes
        // come from the same cache, so the address is still fetched once.
        readonly property bool animates: (inline.attachment.content_type || "") === "image/gif"
                                         && Attachments.animationFits(inline.attachment.width, inline.attachment.height)

        objectName: "inlineImage"
        implicitWidth: inline.frame.width
        implicitHeight: inline.frame.height
        tappable: inline.ready
        onTapped: Attachments.showFullSize(inline, inline.attachment)

        Accessible.role: Accessible.Button
        Accessible.name: inline.attachment.filename || ""
        Accessible.onPressAction: if (inline.ready) Attachments.showFullSize(inline, inline.attachment)

        Image {
            id: picture
            objectName: "inlineImagePicture"
            anchors.fill: parent
            visible: inline.ready && !(moving.status === Image.Ready)
            asynchronous: true
            fillMode: Image.PreserveAspectFit
            source: Attachments.imageSource(inline.attachment.url || "")
            // Decoded at the size it is shown (unknown sizes: twice the largest frame).
            sourceSize.width: inline.knownAspect ? Math.ceil(inline.frame.width * inline.density) : 840
            sourceSize.height: inline.knownAspect ? Math.ceil(inline.frame.height * inline.density) : 640
        }
        AttachmentLocalCopy {
            id: gifCopy
            autoFetch: inline.animates
            url: inline.attachment.url || ""
            contentType: inline.attachment.content_type || ""
        }
        AnimatedImage {
            id: moving
            anchors.fill: parent
            visible: moving.status === Image.Ready
            fillMode: Image.PreserveAspectFit
            source: gifCopy.source
            Accessible.ignored: true
        }

        Placeholder {
            objectName: "inlineImageLoading"
            anchors.fill: parent
            visible: picture.status === Image.Loading || picture.status === Image.Null
            BusyIndicator {
                anchors.centerIn: parent
                width: 32
                height: 32
                running: parent.visible
            }
        }
        Placeholder {
            objectName: "inlineImageFailed"
            anchors.fill: parent
            visible: picture.status === Image.Error
            Column {
                anchors.centerIn: parent
                spacing: 6
                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "broken_image"
                    size: 28
                }
                PlainText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Could not load this image"
                    font.pixelSize: 12
                    color: Theme.onSurfaceVariant
                }
            }
        }
    }

    // A video: a poster that plays inline when clicked, or the note that this
    // device cannot play it with the offer to save it.
    component InlineVideo: Framed {
        id: video
        property var attachment: ({})

        property bool started: false
        readonly property bool unavailable: copy.unavailable || surface.failed
        readonly property size frame: Attachments.frameSize(video.attachment.width, video.attachment.height)

        function play() {
            if (!Attachments.inlineVideoAvailable()) {
                copy.unavailable = true;
                return;
            }
            video.started = true;
            copy.play();
        }

        objectName: "inlineVideo"
        implicitWidth: video.frame.width
        implicitHeight: video.frame.height

        // The bytes are fetched only when asked to play, into a private file
        // that goes with this view.
        AttachmentLocalCopy {
            id: copy
            url: video.attachment.url || ""
            contentType: video.attachment.content_type || ""
        }

        // The poster: the thumbnail (black without one), a play button and the duration.
        Rectangle {
            id: poster
            objectName: "videoPoster"
            anchors.fill: parent
            visible: !video.started && !video.unavailable
            color: "black"
            Accessible.role: Accessible.Button
            Accessible.name: "Play " + (video.attachment.filename || "")
            Accessible.onPressAction: video.play()

            Image {
                anchors.fill: parent
                visible: status === Image.Ready
                asynchronous: true
                fillMode: Image.PreserveAspectFit
                source: (video.attachment.thumbnail_url || "").length > 0
                        ? Attachments.imageSource(video.attachment.thumbnail_url) : ""
                sourceSize.width: video.frame.width * 2
                sourceSize.height: video.frame.height * 2
            }
            Rectangle {
                anchors.centerIn: parent
                width: 56
                height: 56
                radius: 28
                color: Qt.rgba(0, 0, 0, 0.54)
                Icon {
                    anchors.centerIn: parent
                    name: "play_arrow"
                    size: 36
                    color: "white"
                }
            }
            Rectangle {
                objectName: "videoDuration"
                visible: badge.text.length > 0
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 8
                width: badge.implicitWidth + 10
                height: badge.implicitHeight + 4
                radius: 4
                color: Qt.rgba(0, 0, 0, 0.65)
                PlainText {
                    id: badge
                    anchors.centerIn: parent
                    text: Attachments.formatDuration(video.attachment.duration_ms)
                    color: "white"
                    font.pixelSize: 11
                }
            }
            TapHandler {
                onTapped: video.play()
            }
            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }
            activeFocusOnTab: true
            Keys.onReturnPressed: video.play()
            Keys.onEnterPressed: video.play()
            Keys.onSpacePressed: video.play()
            border.width: poster.activeFocus ? 2 : 0
            border.color: Theme.primary
        }

        // The player: letterboxed on black, with play or pause and the time.
        VideoSurface {
            id: surface
            objectName: "videoSurface"
            anchors.fill: parent
            visible: video.started && !video.unavailable
            source: copy.source
            onFailedChanged: if (surface.failed) copy.unavailable = true

            BusyIndicator {
                anchors.centerIn: parent
                width: 32
                height: 32
                running: copy.loading
                visible: running
            }
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 36
                color: Qt.rgba(0, 0, 0, 0.54)
                visible: !copy.loading
                IconButton {
                    id: toggle
                    objectName: "videoPlayPause"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: 32
                    implicitHeight: 32
                    padding: 4
                    contentColor: "white"
                    iconName: surface.playing ? "pause" : "play_arrow"
                    tooltip: surface.playing ? "Pause" : "Play"
                    onClicked: surface.togglePlaying()
                }
                PlainText {
                    anchors.left: toggle.right
                    anchors.leftMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    text: Attachments.formatDuration(surface.position) + " / "
                          + Attachments.formatDuration(surface.duration)
                    color: "white"
                    font.pixelSize: 11
                }
                // The position: a bar that seeks where it is clicked.
                Rectangle {
                    id: track
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(0, parent.width - 150)
                    height: 4
                    radius: 2
                    color: Qt.rgba(1, 1, 1, 0.3)
                    Accessible.role: Accessible.Slider
                    Accessible.name: "Position"
                    Accessible.description: Attachments.formatDuration(surface.position)
                    Rectangle {
                        width: surface.duration > 0 ? track.width * Math.min(1, surface.position / surface.duration) : 0
                        height: parent.height
                        radius: 2
                        color: "white"
                    }
                    TapHandler {
                        margin: 8
                        onTapped: (point) => {
                            if (surface.duration > 0)
                                surface.seek(surface.duration * Math.max(0, Math.min(1, point.position.x / track.width)));
                        }
                    }
                }
            }
        }

        // This device cannot play it: a note and the offer to save it.
        Rectangle {
            objectName: "videoUnavailable"
            anchors.fill: parent
            visible: video.unavailable
            color: "black"
            Column {
                anchors.centerIn: parent
                width: parent.width - 24
                spacing: 8
                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "videocam_off"
                    size: 32
                    color: Qt.rgba(1, 1, 1, 0.7)
                }
                PlainText {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Video cannot be played on this device"
                    font.pixelSize: 12
                    color: Qt.rgba(1, 1, 1, 0.7)
                }
                TextButton {
                    objectName: "videoSaveInstead"
                    anchors.horizontalCenter: parent.horizontalCenter
                    iconName: "download"
                    text: "Save it instead"
                    onClicked: Attachments.save(video.attachment)
                }
            }
        }
    }

    // Any other file: a paper clip, the name and the size; clicking saves it.
    component FileChip: Rectangle {
        id: chip
        property var attachment: ({})
        readonly property bool hasSize: chip.attachment.size !== undefined && chip.attachment.size !== null

        objectName: "fileChip"
        implicitWidth: Math.min(420, chipRow.implicitWidth + 24)
        implicitHeight: chipRow.implicitHeight + 16
        radius: 8
        color: Theme.withAlpha(Theme.surfaceContainerHighest, 0.5)
        Accessible.role: Accessible.Button
        Accessible.name: chip.attachment.filename || ""
        Accessible.description: chip.hasSize ? Format.formatBytes(chip.attachment.size) : ""
        Accessible.onPressAction: Attachments.save(chip.attachment)

        Row {
            id: chipRow
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: "attach_file"
                size: 20
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                PlainText {
                    // The chip stays within 420 pixels: long names are cut.
                    width: Math.min(implicitWidth, 420 - 24 - 30)
                    text: chip.attachment.filename || ""
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    elide: Text.ElideRight
                }
                PlainText {
                    visible: chip.hasSize
                    text: chip.hasSize ? Format.formatBytes(chip.attachment.size) : ""
                    font.pixelSize: 11
                    color: Theme.onSurfaceVariant
                }
            }
        }
        HoverHandler {
            cursorShape: Qt.PointingHandCursor
        }
        TapHandler {
            onTapped: Attachments.save(chip.attachment)
        }
        activeFocusOnTab: true
        Keys.onReturnPressed: Attachments.save(chip.attachment)
        Keys.onEnterPressed: Attachments.save(chip.attachment)
        Keys.onSpacePressed: Attachments.save(chip.attachment)
        border.width: chip.activeFocus ? 2 : 0
        border.color: Theme.primary
    }
}

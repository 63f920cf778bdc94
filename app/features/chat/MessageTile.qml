import QtQuick
import QtQuick.Layouts
import Velmora.Core
import Velmora.Chat

// One row of the timeline: the "NEW" line, a system note, a deleted message's
// note, or a message with avatar and header (or, continuing the one above,
// without them), its body, link card and attachments.
Item {
    id: tile

    required property string kind
    required property string messageId
    required property string authorName
    required property string authorInitials
    required property string body
    required property bool hasBody
    required property string timestamp
    required property bool system
    required property bool deleted
    required property bool continuation
    required property var linkPreview
    required property var attachments

    // Set aside by the list for reuse (scrolled out of view).
    property bool pooled: false
    ListView.onPooled: tile.pooled = true
    ListView.onReused: tile.pooled = false

    readonly property bool isDivider: tile.kind === "divider"
    readonly property bool isPlain: !tile.isDivider && !tile.system && !tile.deleted
    readonly property bool showsHeader: tile.isPlain && !tile.continuation
    readonly property bool bodyHasLinks: tile.hasBody && tile.isPlain && ChatText.bodyHasLinks(tile.messageId, tile.body)
    readonly property bool hasCard: tile.linkPreview !== undefined && tile.linkPreview !== null
                                    && ChatText.previewRenderable(tile.linkPreview.url)

    objectName: tile.isDivider ? "newMessagesDivider" : "messageTile_" + tile.messageId
    width: ListView.view ? ListView.view.width : 0
    implicitHeight: content.implicitHeight + content.anchors.topMargin + 2
    height: implicitHeight

    Accessible.role: tile.isDivider ? Accessible.Separator : Accessible.ListItem
    Accessible.name: tile.isDivider ? "NEW" : (tile.showsHeader ? tile.authorName + ", " + tile.timestamp + ": " : "") + tile.body

    Item {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: tile.isDivider ? 8 : (tile.showsHeader ? 8 : 1)
        implicitHeight: tile.isPlain ? message.implicitHeight : note.implicitHeight

        // The "NEW" line, a system note or a deleted message's note. Few rows
        // are one, so they are built only for those rows: every other row
        // carries, reuses and lays out the message alone.
        Loader {
            id: note
            active: !tile.isPlain
            visible: active
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: tile.deleted && !tile.isDivider && !tile.system ? 48 : 0
            sourceComponent: tile.isDivider ? newLine : noteLine
        }
        Binding {
            target: note.item
            when: !tile.isDivider && note.item !== null
            property: "text"
            value: tile.system ? tile.body : "A message from " + tile.authorName + " was deleted."
        }
        Binding {
            target: note.item
            when: !tile.isDivider && note.item !== null
            property: "systemNote"
            value: tile.system
        }
        Component {
            id: newLine
            NewMessagesLine {}
        }
        Component {
            id: noteLine
            NoteLine {}
        }

        RowLayout {
            id: message
            visible: tile.isPlain
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 12

            // The avatar column: the author's initials on the first message of a group.
            Item {
                Layout.preferredWidth: 36
                Layout.fillHeight: true
                Rectangle {
                    visible: tile.showsHeader
                    width: 32
                    height: 32
                    radius: 16
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.top: parent.top
                    anchors.topMargin: 2
                    color: Theme.primaryContainer
                    PlainText {
                        anchors.centerIn: parent
                        text: tile.authorInitials
                        color: Theme.onPrimaryContainer
                        font.pixelSize: Theme.labelMedium
                        font.weight: Font.DemiBold
                        Accessible.ignored: true
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Row {
                    visible: tile.showsHeader
                    spacing: 8
                    PlainText {
                        id: author
                        objectName: "messageAuthor"
                        text: tile.authorName
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                    }
                    PlainText {
                        objectName: "messageTime"
                        anchors.baseline: author.baseline
                        text: tile.timestamp
                        font.pixelSize: 11
                        color: Theme.onSurfaceVariant
                    }
                }

                // The body: every character as written, selectable. A body
                // without links is plain text; one with links is escaped rich
                // text with the links in the primary colour. Each view keeps
                // its format for good: a reused row never reads a body in the
                // other's format, not even for a moment.
                MessageBody {
                    visible: tile.hasBody && !tile.bodyHasLinks
                    Layout.fillWidth: true
                    textFormat: TextEdit.PlainText
                    text: tile.hasBody && !tile.bodyHasLinks ? tile.body : ""
                    spoken: text
                }

                Loader {
                    id: richBody
                    active: tile.hasBody && tile.bodyHasLinks
                    visible: active
                    Layout.fillWidth: true
                    sourceComponent: MessageBody {
                        textFormat: TextEdit.RichText
                        onLinkActivated: (link) => ChatText.openLink(link)
                    }
                }
                Binding {
                    target: richBody.item
                    property: "text"
                    value: tile.bodyHasLinks ? ChatText.bodyRichText(tile.messageId, tile.body, Theme.primary) : ""
                }
                Binding {
                    target: richBody.item
                    property: "spoken"
                    value: tile.body
                }

                Loader {
                    id: card
                    active: tile.hasCard
                    visible: active
                    Layout.fillWidth: true
                    Layout.maximumWidth: 440
                    Layout.topMargin: 4
                    sourceComponent: LinkPreviewCard {}
                }
                Binding {
                    target: card.item
                    property: "preview"
                    value: tile.hasCard ? tile.linkPreview : ({})
                }

                Repeater {
                    // A row set aside for reuse drops its attachments, so a
                    // clip playing in it stops with it.
                    model: tile.pooled ? [] : tile.attachments
                    delegate: AttachmentView {
                        required property var modelData
                        Layout.topMargin: 6
                        Layout.maximumWidth: 420
                        attachment: modelData
                    }
                }
            }
        }
    }

    // The "NEW" line above the oldest unread message.
    component NewMessagesLine: RowLayout {
        spacing: 8
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.error
        }
        PlainText {
            text: "NEW"
            color: Theme.error
            font.pixelSize: 11
            font.bold: true
            font.letterSpacing: 0.5
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.error
        }
    }

    // A system note (someone joined) or the note left by a deleted message.
    component NoteLine: RowLayout {
        id: noteRow
        property string text
        property bool systemNote
        spacing: noteRow.systemNote ? 8 : 6
        Icon {
            name: noteRow.systemNote ? "person_add" : "block"
            size: 16
        }
        PlainText {
            objectName: noteRow.systemNote ? "systemNote" : "deletedNote"
            Layout.fillWidth: true
            text: noteRow.text
            wrapMode: Text.Wrap
            font.italic: true
            font.pixelSize: noteRow.systemNote ? 13 : Theme.bodyMedium
            color: Theme.onSurfaceVariant
        }
    }

    component MessageBody: TextEdit {
        id: bodyText
        // What a screen reader says: the body as written.
        property string spoken
        objectName: "messageBody"
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        color: Theme.onSurface
        selectionColor: Theme.withAlpha(Theme.primary, 0.3)
        selectedTextColor: Theme.onSurface
        font.family: Theme.fontFamily
        font.pixelSize: 14
        Accessible.role: Accessible.StaticText
        Accessible.name: bodyText.spoken
        HoverHandler {
            cursorShape: bodyText.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
        }
    }

    // A link's card: host, title, description and the optional image.
    component LinkPreviewCard: Rectangle {
        id: card
        property var preview: ({})
        objectName: "linkPreviewCard"
        implicitHeight: cardColumn.implicitHeight + 20
        radius: 6
        color: Theme.surfaceContainerHigh
        border.color: Theme.outlineVariant
        Rectangle {
            width: 3
            height: parent.height
            radius: 1.5
            color: Theme.primary
        }
        ColumnLayout {
            id: cardColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 10
            anchors.leftMargin: 14
            spacing: 4
            PlainText {
                Layout.fillWidth: true
                text: ChatText.previewHost(card.preview.url || "")
                font.pixelSize: Theme.labelSmall
                color: Theme.onSurfaceVariant
                elide: Text.ElideRight
            }
            PlainText {
                objectName: "linkPreviewTitle"
                Layout.fillWidth: true
                visible: text.length > 0
                text: card.preview.title || ""
                font.weight: Font.DemiBold
                color: Theme.primary
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                TapHandler {
                    onTapped: ChatText.openLink(card.preview.url)
                }
                HoverHandler {
                    cursorShape: Qt.PointingHandCursor
                }
            }
            PlainText {
                Layout.fillWidth: true
                visible: text.length > 0
                text: card.preview.description || ""
                color: Theme.onSurfaceVariant
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
            }
            Image {
                visible: (card.preview.imageUrl || "").length > 0 && status !== Image.Error
                Layout.maximumWidth: 400
                Layout.maximumHeight: 200
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                source: (card.preview.imageUrl || "").length > 0 ? Attachments.imageSource(card.preview.imageUrl) : ""
                sourceSize.width: 800
            }
        }
    }
}

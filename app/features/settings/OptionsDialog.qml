import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora.Core
import Velmora.Settings
import Velmora.Update

// The user's local preferences in one scrolling modal dialog: the palette,
// audio, video (where the screen can be shared) and updates. Every choice
// takes effect when it is made; "Done" only closes. It opens itself when
// made; its sections (and a running microphone test) go when it closes.
Dialog {
    id: dialog

    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 460, 460)
    height: parent ? Math.min(parent.height - 48, 760) : 640
    padding: 0
    topPadding: 0
    bottomPadding: 0
    title: options.title
    // Switches, the slider and the drop-downs take the palette's colours.
    Material.accent: Theme.primary
    Material.foreground: Theme.onSurface
    background: Rectangle {
        radius: 28
        color: Theme.surfaceContainerHigh
    }

    Component.onCompleted: open()
    onOpened: contentItem.forceActiveFocus()

    OptionsDialogState {
        id: options
    }

    header: Item {
        implicitHeight: heading.implicitHeight + 40
        PlainText {
            id: heading
            objectName: "optionsTitle"
            anchors.left: parent.left
            anchors.leftMargin: 24
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 12
            text: options.title
            font.pixelSize: Theme.headlineSmall
            Accessible.role: Accessible.Heading
        }
    }

    footer: Item {
        implicitHeight: done.implicitHeight + 28
        FilledButton {
            id: done
            objectName: "optionsDone"
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.verticalCenter: parent.verticalCenter
            text: options.doneLabel
            onClicked: dialog.close()
        }
    }

    contentItem: Loader {
        // Made while open, so that closing disposes the sections' state.
        active: dialog.visible
        sourceComponent: content
        onLoaded: item.options = options
    }

    Component {
        id: content

        Flickable {
            id: flick
            // Set by the loader: the component sees only its own names.
            property OptionsDialogState options
            objectName: "optionsScroll"
            clip: true
            contentWidth: width
            contentHeight: column.implicitHeight + 16
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                objectName: "optionsScrollBar"
                policy: ScrollBar.AlwaysOn
            }

            NumberAnimation {
                id: scrollAnimation
                target: flick
                property: "contentY"
                duration: 200
                easing.type: Easing.OutCubic
            }

            // What was last brought into view, for a moment: the content may
            // still grow under it (a line that just appeared is laid out a
            // frame later), and it is brought into view again then. The user
            // scrolling takes over.
            property Item revealed: null
            onContentHeightChanged: if (flick.revealed) flick.reveal(flick.revealed)
            onMovementStarted: flick.revealed = null
            Timer {
                id: revealHold
                interval: 1000
                onTriggered: flick.revealed = null
            }

            // Brings `target` fully into view, over 200 ms.
            function reveal(target: Item) {
                flick.revealed = target;
                revealHold.restart();
                const top = target.mapToItem(column, 0, 0).y + column.y;
                const bottom = top + target.height + 16;
                let y = flick.contentY;
                if (bottom > flick.contentY + flick.height)
                    y = bottom - flick.height;
                if (top < y)
                    y = top - 16;
                y = Math.max(0, Math.min(y, flick.contentHeight - flick.height));
                scrollAnimation.stop();
                scrollAnimation.to = y;
                scrollAnimation.start();
            }

            ColumnLayout {
                id: column
                x: 24
                width: flick.width - 48
                spacing: 16

                ColumnLayout {
                    objectName: "themeSection"
                    Layout.fillWidth: true
                    spacing: 8

                    PlainText {
                        objectName: "themeHeading"
                        Layout.fillWidth: true
                        text: flick.options?.themeHeading ?? ""
                        font.pixelSize: Theme.titleSmall
                        font.weight: Font.Medium
                        Accessible.role: Accessible.Heading
                    }
                    PlainText {
                        Layout.fillWidth: true
                        text: flick.options?.themeExplanation ?? ""
                        wrapMode: Text.Wrap
                        font.pixelSize: Theme.bodySmall
                        color: Theme.onSurfaceVariant
                    }
                    Repeater {
                        model: flick.options?.palettes ?? null
                        onItemAdded: (index, item) => item.picked.connect(flick.options.selectPalette)
                        delegate: PaletteOption {
                            id: palette
                            signal picked(string id)
                            required property string paletteId
                            required property string title
                            required subtitle
                            required property color firstColor
                            required property color secondColor
                            required property bool twoColors
                            required property bool selected

                            objectName: "paletteOption_" + palette.paletteId
                            Layout.fillWidth: true
                            text: palette.title
                            first: palette.firstColor
                            second: palette.secondColor
                            hasSecond: palette.twoColors
                            highlighted: palette.selected
                            onClicked: palette.picked(palette.paletteId)
                        }
                    }
                }

                Separator { Layout.fillWidth: true }
                AudioSection {
                    Layout.fillWidth: true
                }

                Separator {
                    Layout.fillWidth: true
                    visible: flick.options?.videoShown ?? false
                }
                Loader {
                    Layout.fillWidth: true
                    active: flick.options?.videoShown ?? false
                    visible: active
                    sourceComponent: VideoSection {}
                }

                Separator { Layout.fillWidth: true }
                UpdateSection {
                    Layout.fillWidth: true
                    onScrollRequested: (target) => flick.reveal(target)
                }
            }
        }
    }
}

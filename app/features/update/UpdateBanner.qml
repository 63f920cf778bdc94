import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Velmora.Core
import Velmora.Update

// The strip at the very top of the signed-in window: an offered update, its
// download and what can be done about it. No space at all without an offer
// or once dismissed.
Rectangle {
    id: banner
    objectName: "updateBanner"

    visible: bannerState.shown
    // 40 for one line. A longer sentence (a failure's reason, where the
    // installer is) wraps and the strip grows, rather than lose its end.
    implicitHeight: visible ? Math.max(40, statusText.contentHeight + 16) : 0
    color: Theme.secondaryContainer

    UpdateBannerState {
        id: bannerState
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 10
        visible: banner.visible

        Icon {
            name: "system_update"
            size: 18
            color: Theme.onSecondaryContainer
        }

        // 120 x 6, filled to the fraction, or a sliding segment without one.
        Rectangle {
            id: bar
            objectName: "updateBannerProgress"
            visible: bannerState.progressVisible
            Layout.preferredWidth: 120
            Layout.preferredHeight: 6
            radius: 3
            clip: true
            color: Theme.withAlpha(Theme.onSecondaryContainer, 0.16)
            Accessible.role: Accessible.ProgressBar
            Accessible.name: statusText.text

            Rectangle {
                visible: !bannerState.progressIndeterminate
                height: parent.height
                width: parent.width * Math.max(0, Math.min(1, bannerState.progressFraction))
                radius: parent.radius
                color: Theme.primary
            }
            Rectangle {
                id: segment
                visible: bannerState.progressIndeterminate
                height: parent.height
                width: parent.width * 0.35
                radius: parent.radius
                color: Theme.primary
                NumberAnimation on x {
                    running: bar.visible && bannerState.progressIndeterminate
                    from: -segment.width
                    to: bar.width
                    duration: 1200
                    loops: Animation.Infinite
                }
            }
        }

        // PlainText's whole pixel size cannot say 12.5; a point size can.
        Text {
            id: statusText
            objectName: "updateBannerStatus"
            Layout.fillWidth: true
            text: bannerState.statusText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            maximumLineCount: 4
            font.family: Theme.fontFamily
            font.pointSize: 12.5 * 72 / (Screen.logicalPixelDensity * 25.4)
            color: bannerState.statusIsError ? Theme.error : Theme.onSecondaryContainer
            Accessible.role: bannerState.statusIsError ? Accessible.AlertMessage : Accessible.StaticText
            Accessible.name: text
        }

        TextButton {
            objectName: "updateBannerAction"
            visible: bannerState.actionLabel.length > 0
            text: bannerState.actionLabel
            contentColor: Theme.onSecondaryContainer
            onClicked: bannerState.runAction()
        }

        IconButton {
            objectName: "updateBannerDismiss"
            iconName: "close"
            tooltip: bannerState.dismissTooltip
            contentColor: Theme.onSecondaryContainer
            implicitWidth: 32
            implicitHeight: 32
            onClicked: bannerState.dismiss()
        }
    }
}

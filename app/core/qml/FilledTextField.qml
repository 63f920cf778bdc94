import QtQuick
import QtQuick.Templates as T
import Velmora.Core

// A filled text field: the highest surface container at 40% behind the text,
// rounded corners, no outline until it has focus (primary) or an error
// (error colour). The label rests inside the field while it is empty and
// floats to the top once there is text or focus. Optional: a leading icon, a
// caption below the field (replaced by the error while there is one) and
// trailing items such as a button inside the field's end.
T.TextField {
    id: control

    // What the field asks for; also its accessible name.
    property string label
    // Shown below the field in the error colour; a non-empty text marks the error.
    property string errorText
    // Shown below the field in the muted colour while there is no error.
    property string supportingText
    // A Material Icons name shown at the start of the field; empty for none.
    property string leadingIconName
    // Items at the end of the field (an icon button), vertically centred on the fill.
    property alias trailingItems: trailingRow.data
    readonly property bool hasError: errorText.length > 0
    readonly property bool labelFloats: activeFocus || length > 0 || preeditText.length > 0

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding, 200)
    implicitHeight: Math.max(contentHeight, 20) + topPadding + bottomPadding

    leftPadding: leadingIconName.length > 0 ? 12 + leadingIcon.width + 12 : 14
    rightPadding: trailingRow.children.length > 0 ? trailingRow.width + 8 : 14
    topPadding: 12 + (label.length > 0 ? 14 : 0)
    bottomPadding: 12 + bottomInset
    bottomInset: errorLine.visible ? errorLine.implicitHeight + 4
                                   : (captionLine.visible ? captionLine.implicitHeight + 4 : 0)

    font.family: Theme.fontFamily
    font.pixelSize: 14
    color: enabled ? Theme.onSurface : Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.38)
    selectionColor: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.4)
    selectedTextColor: Theme.onSurface
    placeholderTextColor: Theme.onSurfaceVariant
    verticalAlignment: TextInput.AlignVCenter
    selectByMouse: true

    Accessible.role: Accessible.EditableText
    Accessible.name: label.length > 0 ? label : placeholderText
    Accessible.description: hasError ? errorText : supportingText
    // The text input marks itself as a password edit; binding that here as
    // well blanks the accessible name in Qt 6.4.
    Accessible.onPressAction: control.forceActiveFocus()

    Icon {
        id: leadingIcon
        objectName: "fieldLeadingIcon"
        x: 12
        // Centred on the fill, which ends where the caption or error begins.
        y: (control.height - control.bottomInset - height) / 2
        visible: control.leadingIconName.length > 0
        name: control.leadingIconName
        size: 20
        color: Theme.onSurfaceVariant
        opacity: control.enabled ? 1 : 0.38
    }

    Row {
        id: trailingRow
        objectName: "fieldTrailing"
        x: control.width - width - 4
        y: (control.height - control.bottomInset - height) / 2
        spacing: 0
    }

    Text {
        id: floatingLabel
        textFormat: Text.PlainText
        objectName: "fieldLabel"
        x: control.leftPadding
        y: control.labelFloats ? 8 : control.topPadding + (control.contentHeight - height) / 2
        width: control.width - control.leftPadding - control.rightPadding
        visible: control.label.length > 0
        text: control.label
        elide: Text.ElideRight
        font.family: control.font.family
        font.pixelSize: control.labelFloats ? 12 : control.font.pixelSize
        color: control.hasError ? Theme.error : (control.activeFocus ? Theme.primary : Theme.onSurfaceVariant)
        Accessible.ignored: true

        Behavior on y { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
        Behavior on font.pixelSize { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
    }

    Text {
        objectName: "fieldPlaceholder"
        textFormat: Text.PlainText
        x: control.leftPadding
        y: control.topPadding
        width: control.width - control.leftPadding - control.rightPadding
        height: control.height - control.topPadding - control.bottomPadding
        text: control.placeholderText
        font: control.font
        color: control.placeholderTextColor
        verticalAlignment: control.verticalAlignment
        elide: Text.ElideRight
        // With a label, the hint appears only once the label has made room.
        visible: control.length === 0 && control.preeditText.length === 0
                 && (control.label.length === 0 || control.activeFocus)
        Accessible.ignored: true
    }

    // The caption and the error start at the field's inner edge, under a leading icon.
    Text {
        id: errorLine
        textFormat: Text.PlainText
        objectName: "fieldError"
        x: 14
        y: control.height - height
        width: control.width - 28
        visible: control.hasError
        text: control.errorText
        wrapMode: Text.Wrap
        font.family: control.font.family
        font.pixelSize: 12
        color: Theme.error
        Accessible.role: Accessible.AlertMessage
        Accessible.name: control.errorText
    }

    Text {
        id: captionLine
        textFormat: Text.PlainText
        objectName: "fieldCaption"
        x: 14
        y: control.height - height
        width: control.width - 28
        visible: !control.hasError && control.supportingText.length > 0
        text: control.supportingText
        wrapMode: Text.Wrap
        font.family: control.font.family
        font.pixelSize: 12
        color: Theme.onSurfaceVariant
        opacity: control.enabled ? 1 : 0.38
        // Read on its own too: a screen reader user meets the hint as it is written.
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Accessible.ignored: !visible
    }

    background: Rectangle {
        objectName: "fieldBackground"
        implicitWidth: 200
        radius: 8
        color: Qt.rgba(Theme.surfaceContainerHighest.r, Theme.surfaceContainerHighest.g,
                       Theme.surfaceContainerHighest.b, 0.4)
        border.width: control.hasError ? (control.activeFocus ? 1.5 : 1) : (control.activeFocus ? 1.5 : 0)
        border.color: control.hasError ? Theme.error : Theme.primary
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core
import Velmora.Auth

// Signing in, or creating an account with an invite code, on one form. The
// screen never navigates: a successful attempt changes the session user and
// the root screen replaces it.
Item {
    id: screen
    objectName: "signInScreen"

    readonly property bool registering: form.registering

    // The first field of the mode takes the keyboard.
    function focusFirstField() {
        if (form.registering)
            inviteField.forceActiveFocus();
        else
            usernameField.forceActiveFocus();
    }

    onRegisteringChanged: focusFirstField()
    Component.onCompleted: focusFirstField()

    SignInScreenState {
        id: form
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 48)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(400, scroller.width - 48)
            x: (scroller.width - width) / 2
            y: Math.max(24, (scroller.height - implicitHeight) / 2)
            spacing: 0

            PlainText {
                objectName: "signInTitle"
                Layout.fillWidth: true
                text: "Velmora"
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 28
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
            }

            PlainText {
                objectName: "signInSubtitle"
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: form.subtitle
                horizontalAlignment: Text.AlignHCenter
                color: Theme.onSurfaceVariant
            }

            Rectangle {
                id: banner
                objectName: "signInBanner"
                Layout.fillWidth: true
                Layout.topMargin: 24
                visible: form.bannerError.length > 0
                implicitHeight: bannerRow.implicitHeight + 24
                radius: 12
                color: Theme.errorContainer

                RowLayout {
                    id: bannerRow
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 12

                    Icon {
                        Layout.alignment: Qt.AlignTop
                        name: "error_outline"
                        color: Theme.onErrorContainer
                    }
                    PlainText {
                        objectName: "signInBannerText"
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignVCenter
                        text: form.bannerError
                        wrapMode: Text.Wrap
                        color: Theme.onErrorContainer
                        Accessible.role: Accessible.AlertMessage
                    }
                }
            }

            FilledTextField {
                id: inviteField
                objectName: "inviteCodeField"
                Layout.fillWidth: true
                Layout.topMargin: 24
                visible: form.registering
                enabled: !form.busy
                label: "Invite code"
                supportingText: "Ask whoever runs this server for a code."
                placeholderText: "XXXX-XXXX-XXXX-XXXX"
                leadingIconName: "confirmation_number"
                inputMethodHints: Qt.ImhUppercaseOnly | Qt.ImhNoPredictiveText
                errorText: form.inviteCodeError
                onTextChanged: form.inviteCode = text
            }

            FilledTextField {
                id: usernameField
                objectName: "usernameField"
                Layout.fillWidth: true
                Layout.topMargin: form.registering ? 16 : 24
                enabled: !form.busy
                label: "Username"
                supportingText: form.usernameCaption
                leadingIconName: "person"
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhPreferLowercase | Qt.ImhNoPredictiveText
                errorText: form.usernameError
                onTextChanged: form.username = text
            }

            FilledTextField {
                id: displayNameField
                objectName: "displayNameField"
                Layout.fillWidth: true
                Layout.topMargin: 16
                visible: form.registering
                enabled: !form.busy
                label: "Display name (optional)"
                supportingText: "How your name appears to others"
                leadingIconName: "badge"
                errorText: form.displayNameError
                onTextChanged: form.displayName = text
            }

            FilledTextField {
                id: passwordField
                objectName: "passwordField"
                Layout.fillWidth: true
                Layout.topMargin: 16
                enabled: !form.busy
                label: "Password"
                supportingText: form.passwordCaption
                leadingIconName: "lock"
                echoMode: form.obscurePassword ? TextInput.Password : TextInput.Normal
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                errorText: form.passwordError
                onTextChanged: form.password = text
                // The form ignores a second submission while one runs.
                onAccepted: form.submit()

                trailingItems: IconButton {
                    objectName: "passwordVisibilityToggle"
                    iconName: form.obscurePassword ? "visibility" : "visibility_off"
                    tooltip: form.obscureToggleTooltip
                    onClicked: form.toggleObscurePassword()
                }
            }

            FilledButton {
                objectName: "signInSubmit"
                Layout.fillWidth: true
                Layout.topMargin: 24
                text: form.primaryLabel
                busy: form.busy
                enabled: !form.busy
                onClicked: form.submit()
            }

            TextButton {
                objectName: "signInModeToggle"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                text: form.modeLinkLabel
                enabled: !form.busy
                onClicked: form.toggleMode()
            }

            PlainText {
                objectName: "signInServer"
                Layout.fillWidth: true
                Layout.topMargin: 16
                text: form.serverAddress
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideMiddle
                font.pixelSize: Theme.bodySmall
                opacity: 0.6
            }
        }
    }
}

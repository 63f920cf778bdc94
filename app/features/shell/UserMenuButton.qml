import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Velmora.Core
import Velmora.Shell

// The signed-in user's avatar at the foot of the rail; it opens the user menu.
T.AbstractButton {
    id: control
    objectName: "userMenuButton"

    signal optionsRequested()

    visible: menu.present
    implicitWidth: 34
    implicitHeight: 34

    UserMenuState {
        id: menu
        onOptionsRequested: control.optionsRequested()
    }

    function open() {
        const p = control.mapToItem(null, 60, -60);
        menu.openMenu(p.x, p.y);
    }

    Accessible.role: Accessible.Button
    Accessible.name: menu.displayName
    Accessible.onPressAction: control.open()
    onClicked: control.open()

    background: Rectangle {
        radius: 17
        color: Theme.primaryContainer
    }
    contentItem: PlainText {
        text: menu.initials
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: Theme.labelMedium
        font.weight: Font.DemiBold
        color: Theme.onPrimaryContainer
        Accessible.ignored: true
    }
    ToolTip.visible: hovered
    ToolTip.delay: 400
    ToolTip.text: menu.displayName
}

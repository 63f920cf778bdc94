import QtQuick

// The Material 3 state layer: the content colour laid over a control at 8%
// when hovered, 10% when focused or pressed.
Rectangle {
    property bool hovered: false
    property bool pressed: false
    property bool focused: false

    opacity: pressed || focused ? 0.10 : (hovered ? 0.08 : 0)
    Behavior on opacity { NumberAnimation { duration: 100 } }
}

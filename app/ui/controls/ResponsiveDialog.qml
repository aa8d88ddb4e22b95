import QtQuick
import QtQuick.Controls
import Rozi

// A dialog whose width follows the layout type; below desktop layouts with `adaptive` set it is a
// bottom sheet with a grab handle.
Popup {
    id: root
    objectName: "responsiveDialog"
    property bool adaptive: false
    property bool barrierDismissible: true
    property real cornerRadius: 8
    default property alias content: body.data
    // With `sheetBelowWidth` set, the form follows the window's width instead of the layout type:
    // a sheet only while the window is narrower (a window of unknown width gets the dialog).
    property real sheetBelowWidth: 0
    // A bottom sheet at every size (`adaptive` aside), up to 640 wide and centred on wider windows,
    // and as tall as the window allows.
    property bool sheetAlways: false
    readonly property bool asSheet: sheetAlways
                                    || adaptive && (sheetBelowWidth > 0 ? !!parent && parent.width > 0 && parent.width < sheetBelowWidth
                                                                        : !RoziLayout.isDesktop)
    readonly property real windowHeight: parent ? parent.height : 600
    // The most of the window's height the form takes.
    readonly property real maximumHeight: sheetAlways ? windowHeight : windowHeight * 0.85
    // While shown as a bottom sheet, its area, so that toasts stand above it rather than over its
    // fields and buttons.
    readonly property rect coveredArea: {
        if (!visible || !asSheet || !parent) return Qt.rect(0, 0, 0, 0)
        const at = parent.mapToItem(null, x, y)
        return Qt.rect(at.x, at.y, width, height)
    }
    onCoveredAreaChanged: BottomSheets.cover(root, coveredArea)
    modal: true
    closePolicy: barrierDismissible ? (Popup.CloseOnEscape | Popup.CloseOnPressOutside) : Popup.NoAutoClose
    width: asSheet ? (parent ? (sheetAlways ? Math.min(parent.width, 640) : parent.width) : 400) : RoziLayout.dialogWidth
    height: Math.min(body.implicitHeight + (asSheet ? 16 : 0), maximumHeight)
    x: parent ? (parent.width - width) / 2 : 0
    y: asSheet ? windowHeight - height : (parent ? (parent.height - height) / 2 : 0)
    padding: 0
    background: Rectangle {
        radius: root.asSheet ? 16 : root.cornerRadius
        color: ComponentTheme.surface
        // A sheet meets the window's bottom edge: only its top corners are rounded.
        Rectangle {
            visible: root.asSheet
            anchors.bottom: parent.bottom
            width: parent.width
            height: parent.radius
            color: parent.color
        }
        Rectangle {
            visible: root.asSheet
            width: 36; height: 4; radius: 2
            anchors.horizontalCenter: parent.horizontalCenter
            y: 8
            color: Qt.rgba(ComponentTheme.onSurfaceVariant.r, ComponentTheme.onSurfaceVariant.g, ComponentTheme.onSurfaceVariant.b, 0.3)
        }
    }
    contentItem: Item {
        Item {
            id: body
            // The most a frame inside may take (RoziModal scrolls its body within it).
            readonly property real heightLimit: root.maximumHeight - anchors.topMargin
            anchors.fill: parent
            anchors.topMargin: root.asSheet ? 16 : 0
            implicitHeight: childrenRect.height
        }
    }
}

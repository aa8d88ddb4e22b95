import QtQuick
import QtQuick.Controls
import Rozi

// All settings in one dialog over the blurred window: at most 1040 × 700, 40 and 24 from the
// window's edges; below 1000 wide it fills the window as a page of categories.
Popup {
    id: root
    objectName: "unifiedSettingsDialog"
    property var category
    readonly property real windowWidth: parent ? parent.width : 1280
    readonly property real windowHeight: parent ? parent.height : 800
    readonly property bool wide: windowWidth >= 1000
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: wide ? Math.min(1040, windowWidth - 80) : windowWidth
    height: wide ? Math.min(700, windowHeight - 48) : windowHeight
    x: (windowWidth - width) / 2
    y: (windowHeight - height) / 2
    padding: 0
    Overlay.modal: Rectangle { color: AppFrame.dark ? "#99000000" : "#66000000" }
    background: Rectangle {
        radius: root.wide ? 8 : 0
        color: AppFrame.palette.roziBackgroundColor
        border.color: AppFrame.palette.roziCardBorderColor
    }
    contentItem: Loader {
        active: root.opened || root.visible
        sourceComponent: SettingsCategories {
            initialCategoryIndex: root.category
            onCloseRequested: root.close()
        }
    }
}

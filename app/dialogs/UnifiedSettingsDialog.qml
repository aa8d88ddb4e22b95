import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Rozi

// All settings in one dialog over the blurred window: at most 1040 × 700, 40 and 24 from the
// window's edges; below 1000 wide it fills the window as a page of categories.
Popup {
    id: root
    objectName: "unifiedSettingsDialog"
    // The category to open on; undefined opens the wide layout on the first category and the
    // compact layout on the list of categories.
    property var category
    // Handed to the meeting settings, which then scroll to their microphone choice.
    property bool scrollToMicrophone: false
    // The page under the dialog: blurred when the window's own content cannot be (a plain window
    // whose content holds the overlay itself).
    property Item behind
    readonly property real windowWidth: parent ? parent.width : 1280
    readonly property real windowHeight: parent ? parent.height : 800
    readonly property bool wide: windowWidth >= 1000
    function holds(ancestor, item) {
        for (let p = item; p; p = p.parent) if (p === ancestor) return true
        return false
    }
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: wide ? Math.min(1040, windowWidth - 80) : windowWidth
    height: wide ? Math.min(700, windowHeight - 48) : windowHeight
    x: (windowWidth - width) / 2
    y: (windowHeight - height) / 2
    padding: 0
    // The window behind, blurred (Gaussian, deviation 5 both ways), under the dimming colour.
    Overlay.modal: Item {
        id: backdrop
        objectName: "settingsBackdrop"
        GaussianBlur {
            objectName: "settingsBlur"
            // What the blur draws: the window's content beside the overlay, never an item holding
            // the dialog (that would draw itself); nothing in the compact layout, which covers the
            // window.
            readonly property Item from: {
                if (!root.wide || !root.opened) return null
                const win = backdrop.Window.window
                const content = win ? win.contentItem : null
                return content && !root.holds(content, backdrop) ? content : root.behind
            }
            visible: from !== null
            source: from
            // The source's place in the window, so the blurred copy lies over the original.
            x: from ? from.mapToItem(null, 0, 0).x : 0
            y: from ? from.mapToItem(null, 0, 0).y : 0
            width: from ? from.width : 0
            height: from ? from.height : 0
            deviation: 5
            radius: 15
            samples: 31
        }
        Rectangle {
            anchors.fill: parent
            color: AppFrame.dark ? "#99000000" : "#66000000"
        }
    }
    background: Rectangle {
        radius: root.wide ? 8 : 0
        color: AppFrame.palette.roziBackgroundColor
        border.color: AppFrame.palette.roziCardBorderColor
    }
    // The categories take the keys, so that Escape first leaves an open category of the compact
    // layout; unaccepted, it reaches the dialog, which closes.
    contentItem: Loader {
        active: root.opened || root.visible
        focus: true
        sourceComponent: SettingsCategories {
            focus: true
            initialCategoryIndex: root.category
            scrollToMicrophone: root.scrollToMicrophone
            onCloseRequested: root.close()
        }
    }
}

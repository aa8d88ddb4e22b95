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
    // The page under the dialog, which the wide layout blurs.
    property Item behind
    readonly property real windowWidth: parent ? parent.width : 1280
    readonly property real windowHeight: parent ? parent.height : 800
    readonly property bool wide: windowWidth >= 1000
    function scenePosition(item) {
        let x = 0, y = 0
        for (let p = item; p; p = p.parent) { x += p.x; y += p.y }
        return Qt.point(x, y)
    }
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: wide ? Math.min(1040, windowWidth - 80) : windowWidth
    height: wide ? Math.min(700, windowHeight - 48) : windowHeight
    x: Math.round((windowWidth - width) / 2)
    y: Math.round((windowHeight - height) / 2)
    // The wide frame's corner radius; its content sits inside the frame's 1-px border.
    readonly property real frameRadius: wide ? 8 : 0
    padding: wide ? 1 : 0
    // The window behind, blurred (Gaussian, deviation 5 both ways), under the dimming colour.
    Overlay.modal: Item {
        id: backdrop
        objectName: "settingsBackdrop"
        GaussianBlur {
            objectName: "settingsBlur"
            // What the blur draws: the page under the dialog; nothing in the compact layout, which
            // covers the window.
            readonly property Item from: root.wide && root.opened ? root.behind : null
            visible: from !== null
            source: from
            // The source's place under the backdrop, so the blurred copy lies over the original. The
            // positions are summed up the parents so that any move of the page or of what holds it (a
            // band appearing or going, a page transition) moves the copy too.
            readonly property point place: {
                if (!from) return Qt.point(0, 0)
                const a = root.scenePosition(from)
                const b = root.scenePosition(backdrop)
                return Qt.point(a.x - b.x, a.y - b.y)
            }
            x: place.x
            y: place.y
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
        objectName: "settingsFrame"
        radius: root.frameRadius
        color: AppFrame.palette.roziBackgroundColor
        border.color: AppFrame.palette.roziCardBorderColor
    }
    // The categories take the keys, so that Escape first leaves an open category of the compact
    // layout; unaccepted, it reaches the dialog, which closes.
    contentItem: Loader {
        id: content
        objectName: "settingsContent"
        active: root.opened || root.visible
        focus: true
        // Clipped to the frame's rounded corners: the category sidebar's fill and a screen scrolled to
        // the edge would otherwise draw square corners over them.
        layer.enabled: root.wide
        layer.effect: OpacityMask {
            maskSource: Rectangle {
                objectName: "settingsContentMask"
                width: content.width
                height: content.height
                radius: Math.max(0, root.frameRadius - root.padding)
            }
        }
        sourceComponent: SettingsCategories {
            focus: true
            initialCategoryIndex: root.category
            scrollToMicrophone: root.scrollToMicrophone
            onCloseRequested: root.close()
        }
    }
}

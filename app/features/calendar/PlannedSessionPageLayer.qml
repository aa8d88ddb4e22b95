import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Rozi

// Shows the open planned-session page (the plan editor or the week page) over the screen that hosts
// it: from 720 wide as a drawer at the end edge over the blurred, inert screen, below that in place
// of the screen. Escape, a tap on the backdrop and the back button ask the page to close, which lets
// an open editor save first.
Item {
    id: root
    objectName: "planned-page-layer"
    // The hosting screen's content, which the layer blurs, makes inert and (narrow) hides.
    property Item host
    // Another detail view of the hosting screen has the foreground; the page stays but is hidden.
    property bool covered: false
    signal pageOpened()

    readonly property bool hasPage: pages.pageKind.length > 0
    readonly property bool active: hasPage && !covered
    readonly property bool wide: width >= 720
    visible: hasPage

    PlannedPageLayerModel {
        id: pages
        onPageOpened: root.pageOpened()
    }

    Binding {
        when: root.host !== null && root.active
        target: root.host
        property: "enabled"
        value: false
        restoreMode: Binding.RestoreBindingOrValue
    }
    Binding {
        when: root.host !== null && root.active && !root.wide
        target: root.host
        property: "visible"
        value: false
        restoreMode: Binding.RestoreBindingOrValue
    }

    // The drawer's slide-in on opening, kept here: the layer's content is made as the page opens,
    // after the model has announced it.
    property real slide: 0
    NumberAnimation on slide {
        id: slideIn
        running: false
        duration: 220
        easing.type: Easing.OutCubic
    }
    Connections {
        target: pages
        function onPageOpened() {
            if (!root.wide) return
            const drawerWidth = Math.min(560, root.width)
            slideIn.from = root.LayoutMirroring.enabled ? -drawerWidth : drawerWidth
            slideIn.to = 0
            slideIn.restart()
        }
    }

    // The backdrop and the drawer are made only while a page is open: most visits to the screen
    // never open one.
    Loader {
        objectName: "planned-page-content"
        anchors.fill: parent
        active: root.hasPage
        focus: root.active
        sourceComponent: Component {
            Item {
                // The blurred screen behind the drawer; a tap saves and closes the page.
                Item {
                    objectName: "planned-page-backdrop"
                    anchors.fill: parent
                    visible: root.active && root.wide
                    // The screen's own drawing stays under the blur: where the screen is transparent
                    // (text on the page's ground) it would show through sharp, so the page's ground
                    // covers it first.
                    Rectangle {
                        anchors.fill: parent
                        color: ComponentTheme.background
                    }
                    // The blur's shaders are made only while a page is open over the screen.
                    Loader {
                        anchors.fill: parent
                        active: root.active && root.wide && root.host !== null
                        sourceComponent: Component {
                            GaussianBlur {
                                objectName: "planned-page-blur"
                                source: root.host
                                deviation: 2
                                radius: 6
                                samples: 13
                            }
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: pages.requestClose(true)
                    }
                }

                FocusScope {
                    id: scope
                    objectName: "planned-page-scope"
                    anchors.fill: parent
                    visible: root.active
                    focus: root.active
                    onVisibleChanged: if (visible) forceActiveFocus()
                    Component.onCompleted: if (visible) forceActiveFocus()
                    Keys.onEscapePressed: event => {
                        pages.requestClose(true)
                        event.accepted = true
                    }
                    MouseArea {
                        anchors.fill: parent
                        visible: !root.wide
                        acceptedButtons: Qt.BackButton
                        onClicked: pages.requestClose(false)
                    }

                    // The drawer's shadow, cast towards the screen (the start side); its shaders are
                    // made only while a page is open in the drawer.
                    Loader {
                        active: root.active && root.wide
                        x: drawer.x + (root.LayoutMirroring.enabled ? 6 : -6)
                        y: drawer.y
                        width: drawer.width
                        height: drawer.height
                        sourceComponent: Component {
                            RectangularGlow {
                                objectName: "planned-page-drawer-shadow"
                                glowRadius: 14
                                spread: 0
                                cornerRadius: 16 + glowRadius
                                color: Qt.rgba(0, 0, 0, 0.12)
                            }
                        }
                    }
                    // The page: a drawer of at most 560 at the end edge when wide, else the whole layer.
                    Rectangle {
                        id: drawer
                        objectName: root.wide ? "planned-page-drawer" : "planned-page-full"
                        readonly property real drawerWidth: root.wide ? Math.min(560, root.width) : root.width
                        width: drawerWidth
                        height: parent.height
                        x: (root.LayoutMirroring.enabled ? 0 : root.width - drawerWidth) + (root.wide ? root.slide : 0)
                        color: ComponentTheme.surface
                        radius: root.wide ? 16 : 0
                        clip: true
                        border.width: root.wide ? 1 : 0
                        border.color: ComponentTheme.cardBorder
                        // Square corners on the end side (anchors follow the layout's mirroring by
                        // themselves).
                        Rectangle {
                            objectName: "planned-page-drawer-end-corners"
                            visible: root.wide
                            width: 16
                            height: parent.height
                            anchors.right: parent.right
                            color: parent.color
                        }
                        MouseArea {
                            anchors.fill: parent
                            acceptedButtons: Qt.BackButton
                            onClicked: pages.requestClose(false)
                        }
                        Loader {
                            id: pageLoader
                            anchors.fill: parent
                            anchors.margins: root.wide ? 1 : 0
                            active: root.hasPage
                            sourceComponent: pages.pageKind === "week" ? weekPage : (pages.pageKind === "editor" ? editorPage : null)
                        }
                    }
                }
            }
        }
    }

    Component {
        id: editorPage
        PlannedEditorPage {
            editor: pages.pageKind === "editor" ? pages.page : null
            hosted: root.wide
        }
    }
    Component {
        id: weekPage
        PlannedWeekPage {
            section: pages.pageKind === "week" ? pages.page : null
            narrow: !root.wide
        }
    }
}

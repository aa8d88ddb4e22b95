import QtQuick
import QtQuick.Controls
import Rozi

// The nine settings categories and the shown category's screen: a category sidebar beside the
// screen from 1000 wide, else a list of categories that opens one screen at a time.
Item {
    id: root
    objectName: "settingsCategories"
    // The category to open on; undefined for none.
    property var initialCategoryIndex
    // Shown as the settings page of the main window (no close button, no back to leave).
    property bool asPage: false
    // Handed to the meeting settings, which then scroll to their microphone choice.
    property bool scrollToMicrophone: false
    readonly property bool wide: (Window.window ? Window.window.width : width) >= 1000
    property int selectedIndex: AppShell.settingsCategoryIndex(initialCategoryIndex)
    property string openCategoryId: initialCategoryIndex === undefined ? "" : categories[selectedIndex].id
    property real scrollOffset: 0
    signal closeRequested()

    readonly property var categories: [
        { id: "profile", icon: "\uE19F", label: L10n.t.settingsTabProfile },
        { id: "account", icon: "\uE461", label: L10n.t.settingsTabAccount },
        { id: "sessions", icon: "\uE118", label: L10n.t.settingsTabSessions },
        { id: "speech_ai", icon: "\uE55A", label: L10n.t.settingsTabSpeechAi },
        { id: "personalization", icon: "\uE412", label: L10n.t.settingsTabPersonalization },
        { id: "automation_data", icon: "\uE1B4", label: L10n.t.settingsTabAutomationData },
        { id: "import_export", icon: "\uE19E", label: L10n.t.settingsTabImportExport },
        { id: "privacy", icon: "\uE0A9", label: L10n.t.settingsTabPrivacySystem },
        { id: "help", icon: "\uE082", label: L10n.t.settingsTabHelp }
    ]
    function takeScrollOffset(y) { scrollOffset = y }
    // An import began: its progress is on the sessions page, so the settings make way for it.
    function showImportProgress() {
        if (!asPage) closeRequested()
        if (AppShell.dashboard) AppShell.dashboard.navigationIndex = 1
    }
    // Shows the category `id` in either layout, from its top.
    function openCategory(id) {
        for (let i = 0; i < categories.length; ++i) {
            if (categories[i].id !== id) continue
            selectedIndex = i
            openCategoryId = id
            scrollOffset = 0
            return
        }
    }
    function labelOf(id) {
        for (let i = 0; i < categories.length; ++i) if (categories[i].id === id) return categories[i].label
        return ""
    }
    // System back (Escape or the mouse back button): while the compact layout shows a category, back
    // to the list instead of leaving; otherwise the dialog may close (a page stays).
    function back() {
        if (!wide && visible && openCategoryId.length > 0) { openCategoryId = ""; return true }
        return false
    }
    Keys.onEscapePressed: function(event) { event.accepted = root.back() }
    TapHandler {
        acceptedButtons: Qt.BackButton
        onTapped: if (!root.back() && !root.asPage) root.closeRequested()
    }

    Component {
        id: screenFor
        SettingsCategoryScreen {}
    }

    // ---- wide layout
    Row {
        anchors.fill: parent
        visible: root.wide
        Rectangle {
            id: categorySidebar
            width: 220
            height: parent.height
            color: AppFrame.dark ? "#232323" : "#F4F1EE"
            Column {
                anchors.fill: parent
                anchors.topMargin: 20
                spacing: 2
                Text {
                    leftPadding: 20
                    bottomPadding: 12
                    text: L10n.t.settings.toUpperCase()
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    font.letterSpacing: 1
                    // Darker than the secondary text colour: readable (4.5:1) on the sidebar's tint.
                    color: AppFrame.dark ? "#C6C6C6" : "#5E5E5E"
                }
                // One Tab stop for the categories: Up and Down move between them, Enter or Space
                // opens the one the ring is on.
                Column {
                    id: categoryList
                    objectName: "settingsCategoryList"
                    width: parent.width
                    spacing: 2
                    property int keyIndex: root.selectedIndex
                    activeFocusOnTab: true
                    onActiveFocusChanged: if (activeFocus) keyIndex = root.selectedIndex
                    Accessible.role: Accessible.List
                    Accessible.name: L10n.t.settings
                    // A screen reader hears the category the arrows are on.
                    Accessible.description: root.categories[keyIndex] ? root.categories[keyIndex].label : ""
                    Keys.onUpPressed: keyIndex = Math.max(0, keyIndex - 1)
                    Keys.onDownPressed: keyIndex = Math.min(root.categories.length - 1, keyIndex + 1)
                    Keys.onReturnPressed: open(keyIndex)
                    Keys.onEnterPressed: open(keyIndex)
                    Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) open(keyIndex) }
                    function open(index) { root.selectedIndex = index; root.scrollOffset = 0 }
                    Repeater {
                        model: root.categories
                        delegate: ItemDelegate {
                            required property var modelData
                            required property int index
                            objectName: "settingsCategory_" + modelData.id
                            // The name assistive technology reads; the row draws its own label.
                            text: modelData.label
                            x: 8
                            width: categorySidebar.width - 16
                            height: 36
                            hoverEnabled: true
                            ToolTip.visible: hovered
                            ToolTip.delay: 500
                            ToolTip.text: modelData.label
                            focusPolicy: Qt.NoFocus
                            Accessible.selected: root.selectedIndex === index
                            onClicked: { categoryList.keyIndex = index; categoryList.open(index) }
                            background: Rectangle {
                                radius: 8
                                color: root.selectedIndex === index ? (AppFrame.dark ? "#1AFFFFFF" : "#12000000")
                                     : parent.hovered ? (AppFrame.dark ? "#0DFFFFFF" : "#08000000") : "transparent"
                                border.width: categoryList.activeFocus && categoryList.keyIndex === index ? 2 : 0
                                border.color: ComponentTheme.focusAccent
                            }
                            contentItem: Row {
                                spacing: 10
                                leftPadding: 4
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: modelData.icon
                                    textFormat: Text.PlainText
                                    font.family: ComponentTheme.iconFontFamily
                                    font.pixelSize: 15
                                    color: root.selectedIndex === index ? ComponentTheme.accent : AppFrame.palette.roziIconColor
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: categorySidebar.width - 70
                                    text: modelData.label
                                    textFormat: Text.PlainText
                                    font.pixelSize: 13
                                    fontSizeMode: Text.HorizontalFit
                                    minimumPixelSize: 11
                                    elide: Text.ElideRight
                                    font.weight: root.selectedIndex === index ? Font.DemiBold : Font.Normal
                                    color: AppFrame.palette.roziTextColor
                                }
                            }
                        }
                    }
                }
                OrgTeamAdminLink {
                    x: 8
                    width: categorySidebar.width - 16
                    desktop: true
                }
            }
        }
        Item {
            width: parent.width - categorySidebar.width
            height: parent.height
            readonly property real collapse: AppShell.settingsTitleCollapse(root.scrollOffset)
            Item {
                id: titleBox
                x: 24; y: 20
                width: parent.width - 48
                height: 36 * (1 - parent.collapse)
                clip: true
                Text {
                    objectName: "settingsTitle"
                    anchors.bottom: parent.bottom
                    text: root.categories[root.selectedIndex].label
                    textFormat: Text.PlainText
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                    color: AppFrame.palette.roziTextColor
                    opacity: 1 - titleBox.parent.collapse
                }
            }
            Loader {
                id: wideScreen
                anchors { left: parent.left; right: parent.right; top: titleBox.bottom; bottom: parent.bottom }
                active: root.wide
                sourceComponent: screenFor
                onLoaded: {
                    item.categoryId = Qt.binding(function() { return root.categories[root.selectedIndex].id })
                    item.categoryLabel = Qt.binding(function() { return root.categories[root.selectedIndex].label })
                    item.scrollToMicrophone = Qt.binding(function() { return root.scrollToMicrophone })
                    // Taken on the next turn: the title's collapse resizes the page, whose view then
                    // clamps its scroll position, which would feed back into the collapse at once.
                    item.scrolled.connect(function(y) { Qt.callLater(root.takeScrollOffset, y) })
                    item.importStarted.connect(root.showImportProgress)
                    item.categoryRequested.connect(root.openCategory)
                }
            }
            MiniIconButton {
                objectName: "settingsCloseButton"
                visible: !root.asPage
                anchors.right: parent.right
                anchors.rightMargin: 10
                y: 10
                iconText: "\uE1B2"
                tooltip: L10n.t.close
                onClicked: root.closeRequested()
            }
        }
    }

    // ---- compact layout
    Item {
        anchors.fill: parent
        visible: !root.wide
        Item {
            id: compactBar
            width: parent.width
            height: 56
            MiniIconButton {
                id: compactBack
                objectName: "settings-overlay-back-button"
                visible: root.openCategoryId.length > 0 || !root.asPage
                anchors.verticalCenter: parent.verticalCenter
                x: 12
                iconText: "\uE048"
                tooltip: L10n.t.close
                onClicked: if (!root.back()) root.closeRequested()
            }
            Text {
                objectName: "settingsCompactTitle"
                anchors.verticalCenter: parent.verticalCenter
                // Beside the back button; without one (the list as a page), in line with the cards.
                x: compactBack.visible ? 48 : 16
                text: root.openCategoryId.length > 0 ? root.labelOf(root.openCategoryId) : L10n.t.settings
                textFormat: Text.PlainText
                font.pixelSize: 18
                font.weight: Font.DemiBold
                color: AppFrame.palette.roziTextColor
            }
        }
        ListView {
            anchors { left: parent.left; right: parent.right; top: compactBar.bottom; bottom: parent.bottom }
            visible: root.openCategoryId.length === 0
            model: root.categories
            spacing: 8
            clip: true
            footer: Item {
                width: ListView.view ? ListView.view.width : 0
                height: adminCard.shown ? adminCard.implicitHeight + 8 : 0
                OrgTeamAdminLink {
                    id: adminCard
                    x: 16
                    y: 8
                    width: parent.width - 32
                    desktop: false
                }
            }
            delegate: ItemDelegate {
                required property var modelData
                objectName: "settingsCategoryRow_" + modelData.id
                // The name assistive technology reads; the row draws its own label.
                text: modelData.label
                x: 16
                width: ListView.view.width - 32
                height: 52
                onClicked: root.openCategoryId = modelData.id
                background: Rectangle {
                    radius: 10
                    color: AppFrame.palette.roziCardColor
                    border.color: AppFrame.palette.roziCardBorderColor
                }
                contentItem: Row {
                    spacing: 12
                    leftPadding: 4
                    Text { anchors.verticalCenter: parent.verticalCenter; text: modelData.icon; font.family: ComponentTheme.iconFontFamily; font.pixelSize: 16; color: AppFrame.palette.roziIconColor; textFormat: Text.PlainText }
                    Text { anchors.verticalCenter: parent.verticalCenter; text: modelData.label; font.pixelSize: 14; color: AppFrame.palette.roziTextColor; textFormat: Text.PlainText }
                }
            }
        }
        Loader {
            anchors { left: parent.left; right: parent.right; top: compactBar.bottom; bottom: parent.bottom }
            active: !root.wide && root.openCategoryId.length > 0
            sourceComponent: screenFor
            onLoaded: {
                item.categoryId = Qt.binding(function() { return root.openCategoryId })
                item.categoryLabel = Qt.binding(function() { return root.labelOf(root.openCategoryId) })
                item.scrollToMicrophone = Qt.binding(function() { return root.scrollToMicrophone })
                item.importStarted.connect(root.showImportProgress)
                item.categoryRequested.connect(root.openCategory)
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Rozi

// The global search: a panel at the top centre over the blurred, dimmed window, or a bottom sheet
// on the mobile layout. As the user types it lists the session, topic and highlight hits; a tap on
// a hit closes the search and opens the item's page.
Popup {
    id: root
    objectName: "searchOverlay"
    // The page under the search, which the panel blurs.
    property Item behind
    // The bottom sheet of the mobile layout, else the panel.
    property bool sheet: RoziLayout.isMobile
    readonly property real windowWidth: parent ? parent.width : 1280
    readonly property real windowHeight: parent ? parent.height : 800
    readonly property alias controller: search
    function scenePosition(item) {
        let x = 0, y = 0
        for (let p = item; p; p = p.parent) { x += p.x; y += p.y }
        return Qt.point(x, y)
    }

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 0
    width: sheet ? windowWidth : Math.min(600, windowWidth - 48)
    height: sheet ? Math.round(windowHeight * 0.8) : implicitHeight
    x: Math.round((windowWidth - width) / 2)
    y: sheet ? windowHeight - height : Math.round(windowHeight * 0.15)

    // A fresh search on every opening; closing drops what is still pending or running.
    onAboutToShow: {
        field.text = ""
        search.clear()
    }
    onOpened: field.forceActiveFocus()
    onClosed: search.dismiss()

    SearchController {
        id: search
        onCloseRequested: root.close()
    }

    // The window behind, blurred (Gaussian, deviation 4 both ways) under the dimming colour; the
    // sheet only dims it.
    Overlay.modal: Item {
        id: backdrop
        objectName: "searchBackdrop"
        GaussianBlur {
            objectName: "searchBlur"
            readonly property Item from: !root.sheet && root.opened ? root.behind : null
            visible: from !== null
            source: from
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
            deviation: 4
            radius: 12
            samples: 25
        }
        Rectangle {
            anchors.fill: parent
            color: ComponentTheme.dark ? "#66000000" : "#33000000"
        }
    }

    background: Rectangle {
        objectName: "searchPanel"
        radius: root.sheet ? 20 : 16
        color: ComponentTheme.surface
        // The sheet stands on the window's lower edge, square there and without a frame.
        border.width: root.sheet ? 0 : 1
        border.color: ComponentTheme.cardBorder
        Rectangle {
            visible: root.sheet
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: parent.radius
            color: parent.color
        }
    }

    contentItem: Column {
        id: content
        spacing: 0
        Accessible.role: Accessible.Dialog
        Accessible.name: L10n.t.search

        // ---- the sheet's drag handle and title
        Item {
            visible: root.sheet
            width: content.width
            height: visible ? 52 : 0
            Rectangle {
                objectName: "searchDragHandle"
                anchors.horizontalCenter: parent.horizontalCenter
                y: 10
                width: 40; height: 4; radius: 2
                color: ComponentTheme.outline
            }
            Text {
                x: 20; y: 24
                text: L10n.t.search
                textFormat: Text.PlainText
                font.family: ComponentTheme.fontFamily
                font.pixelSize: 18
                font.weight: Font.DemiBold
                color: ComponentTheme.text
            }
        }

        // ---- the search row
        Item {
            id: searchRow
            width: content.width
            height: 56
            Text {
                id: searchIcon
                anchors { left: parent.left; leftMargin: 20; verticalCenter: parent.verticalCenter }
                text: "\uE151"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 18
                color: ComponentTheme.onSurfaceVariant
            }
            TextField {
                id: field
                objectName: "searchField"
                anchors {
                    left: searchIcon.right; leftMargin: 8
                    right: clearButton.visible ? clearButton.left : parent.right; rightMargin: 12
                    verticalCenter: parent.verticalCenter
                }
                placeholderText: root.sheet ? L10n.t.searchSessionsTopicsHighlights : L10n.t.search
                Accessible.name: L10n.t.search
                Accessible.description: L10n.t.searchSessionsTopicsHighlights
                placeholderTextColor: ComponentTheme.onSurfaceVariant
                font.family: ComponentTheme.fontFamily
                font.pixelSize: 16
                color: ComponentTheme.text
                background: Item {}
                onTextChanged: search.setText(text)
                Keys.onEscapePressed: root.close()
            }
            MiniIconButton {
                id: clearButton
                objectName: "searchClearButton"
                anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
                visible: search.query.length > 0
                iconText: "\uE1B2"
                tooltip: L10n.t.clear
                // Emptying the field empties the query and every section at once.
                onClicked: {
                    field.text = ""
                    field.forceActiveFocus()
                }
            }
        }
        Rectangle {
            width: content.width
            height: 1
            color: ComponentTheme.divider
        }

        // ---- the hits, the hint or the no-match state
        Flickable {
            id: results
            objectName: "searchResults"
            visible: search.hasResults
            width: content.width
            height: root.sheet ? Math.max(0, root.height - searchRow.height - 53)
                               : Math.min(400, sections.implicitHeight)
            contentWidth: width
            contentHeight: sections.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: results.contentHeight > results.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }
            Column {
                id: sections
                width: results.width
                topPadding: 8
                bottomPadding: 8

                SearchResultSection {
                    objectName: "searchSessionsSection"
                    width: sections.width
                    iconText: "\uE55A"
                    label: L10n.t.tabSessions
                    model: search.sessionResults
                    delegate: SearchResultItem {
                        required property var modelData
                        required property int index
                        objectName: "searchSessionItem_" + index
                        width: sections.width
                        title: modelData.untitled ? L10n.t.untitledSession : modelData.title
                        subtitle: modelData.excerpt
                        onTapped: search.openSession(index)
                    }
                }
                SearchResultSection {
                    objectName: "searchTopicsSection"
                    width: sections.width
                    iconText: "\uE0D7"
                    label: L10n.t.topicsScreenTitle
                    model: search.topicResults
                    delegate: SearchResultItem {
                        required property var modelData
                        required property int index
                        objectName: "searchTopicItem_" + index
                        width: sections.width
                        title: modelData.name
                        onTapped: search.openTopic(index)
                    }
                }
                SearchResultSection {
                    objectName: "searchHighlightsSection"
                    width: sections.width
                    iconText: "\uE412"
                    label: L10n.t.highlights
                    model: search.highlightResults
                    delegate: SearchResultItem {
                        required property var modelData
                        required property int index
                        objectName: "searchHighlightItem_" + index
                        width: sections.width
                        title: modelData.text
                        titleLines: 2
                        onTapped: search.openHighlight(index)
                    }
                }
            }
        }
        Item {
            objectName: "searchEmptyHint"
            visible: !search.hasResults && search.query.length === 0
            width: content.width
            height: root.sheet ? Math.max(0, root.height - searchRow.height - 53) : 64
            Text {
                anchors.centerIn: parent
                width: parent.width - 40
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: L10n.t.searchSessionsTopicsHighlights
                textFormat: Text.PlainText
                font.family: ComponentTheme.fontFamily
                font.pixelSize: 14
                color: ComponentTheme.textSecondary
            }
        }
        Item {
            objectName: "searchNoMatches"
            visible: !search.hasResults && search.query.length > 0
            width: content.width
            height: root.sheet ? Math.max(0, root.height - searchRow.height - 53) : noMatchColumn.implicitHeight + 48
            Column {
                id: noMatchColumn
                anchors.centerIn: parent
                width: parent.width - 40
                spacing: 8
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "\uE151"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 40
                    color: Qt.rgba(ComponentTheme.onSurfaceVariant.r, ComponentTheme.onSurfaceVariant.g,
                                   ComponentTheme.onSurfaceVariant.b, 0.5)
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: L10n.t.noMatchesFound
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.fontFamily
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    color: ComponentTheme.text
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: L10n.t.trySearchingWithDifferentKeywords
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.fontFamily
                    font.pixelSize: 13
                    color: ComponentTheme.textSecondary
                }
            }
        }
    }
}

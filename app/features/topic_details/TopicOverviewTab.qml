import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The topic's overview: "Topic Insights" with share and regenerate, the summary card of paragraphs
// (typed out while they stream in), and one card per insight section.
Item {
    id: root
    objectName: "topicOverviewTab"
    property TopicDetailsOverlayState screen
    readonly property TopicOverviewTabModel model: screen ? screen.overview : null
    readonly property bool loading: model && (model.isGenerating
                                              || (model.paragraphs.length === 0 && model.sections.length === 0
                                                  && model.messageText !== "" && screen.isLoadingSessions))
    // Paragraph keys already typed out: a paragraph shown again is not typed twice.
    property var typedKeys: ({})
    function alpha(c, a) { const k = Qt.lighter(c, 1.0); return Qt.rgba(k.r, k.g, k.b, a) }

    Connections {
        target: root.model
        function onShareSheetRequested() {
            shareMenu.active = true
            shareMenu.item.popup(shareButton, 0, shareButton.height + 4)
        }
    }

    ScrollView {
        id: scroll
        // Bound rather than anchored: its content has the tab's width while it is made.
        width: parent.width
        height: parent.height
        contentWidth: availableWidth
        clip: true

        // Positioned with widths given from above (see the section cards below).
        Column {
            width: scroll.availableWidth
            spacing: 12

            Item { width: 1; height: 4 }

            RowLayout {
                x: 16
                width: parent.width - 32
                spacing: 8
                Text {
                    objectName: "topicOverviewHeading"
                    Layout.fillWidth: true
                    text: L10n.t.topicOverview
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    color: ComponentTheme.text
                }
                ToolbarIconButton {
                    id: shareButton
                    objectName: "topicOverviewShareButton"
                    iconText: "\uE155"
                    tooltip: L10n.t.share
                    onClicked: if (root.model) root.model.share()
                }
                ToolbarIconButton {
                    objectName: "topicOverviewRegenerateButton"
                    iconText: root.model && root.model.isGenerating ? "" : "\uE145"
                    tooltip: L10n.t.refreshOverview
                    hasAction: root.model ? root.model.canRegenerate : false
                    opacity: root.screen && root.screen.topic.isShared ? 0.4 : 1
                    onClicked: if (root.model) root.model.regenerate()
                    Loader {
                        z: 1
                        anchors.centerIn: parent
                        active: root.model ? root.model.isGenerating : false
                        sourceComponent: BusyIndicator { width: 18; height: 18; running: true }
                    }
                }
            }

            // Loading card, made only while it shows (as are the other cards that may not).
            Loader {
                x: 16
                width: parent.width - 32
                height: 96
                active: root.loading
                visible: active
                sourceComponent: Rectangle {
                    objectName: "topicOverviewLoading"
                    radius: 8
                    color: ComponentTheme.card
                    border.width: 1
                    border.color: ComponentTheme.cardBorder
                    BusyIndicator { anchors.centerIn: parent; width: 28; height: 28; running: true }
                }
            }

            // Summary card.
            Rectangle {
                objectName: "topicOverviewSummary"
                visible: !root.loading
                x: 16
                width: parent.width - 32
                implicitHeight: summary.implicitHeight + 32
                radius: 8
                color: ComponentTheme.card
                border.width: 1
                border.color: ComponentTheme.cardBorder
                Column {
                    id: summary
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 12
                    Repeater {
                        model: root.model ? root.model.paragraphs : []
                        delegate: TextEdit {
                            id: paragraph
                            textFormat: TextEdit.PlainText
                            required property var modelData
                            required property int index
                            readonly property bool typing: root.model.typewriterActive && !root.typedKeys[modelData.key]
                            property int shown: typing ? 0 : modelData.graphemeEnds.length
                            objectName: "topicOverviewParagraph_" + index
                            width: summary.width
                            // Plain text, with no relative address to resolve: given a base outside
                            // the App's files, a text edit being made does not have the engine look
                            // for file-selector variants of this file (a walk of the resource tree
                            // for each one). So too the items' text edits below.
                            baseUrl: "about:blank"
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            font.pixelSize: 15
                            color: ComponentTheme.text
                            text: shown >= modelData.graphemeEnds.length ? modelData.text
                                  : shown <= 0 ? "" : modelData.text.substring(0, modelData.graphemeEnds[shown - 1])
                            NumberAnimation on shown {
                                running: paragraph.typing && paragraph.modelData.graphemeEnds.length > 0
                                from: 0
                                to: paragraph.modelData.graphemeEnds.length
                                duration: 2 * paragraph.modelData.graphemeEnds.length
                                onFinished: { const keys = root.typedKeys; keys[paragraph.modelData.key] = true; root.typedKeys = keys }
                            }
                        }
                    }
                    Loader {
                        active: !!root.model && root.model.paragraphs.length === 0
                        visible: active
                        width: summary.width
                        sourceComponent: Text {
                            objectName: "topicOverviewSummaryText"
                            width: summary.width
                            text: root.model ? root.model.summaryText : ""
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 15
                            lineHeight: 1.6
                            color: ComponentTheme.text
                        }
                    }
                    Text {
                        objectName: "topicOverviewLastGenerated"
                        visible: text !== ""
                        width: summary.width
                        horizontalAlignment: Text.AlignRight
                        text: root.model ? root.model.lastGeneratedText : ""
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: ComponentTheme.textSecondary
                    }
                }
            }

            Loader {
                x: 16
                width: parent.width - 32
                active: !root.loading && !!root.model && root.model.messageText !== ""
                visible: active
                sourceComponent: Rectangle {
                    objectName: "topicOverviewMessage"
                    implicitHeight: message.implicitHeight + 32
                    radius: 8
                    color: ComponentTheme.card
                    border.width: 1
                    border.color: ComponentTheme.cardBorder
                    Text {
                        id: message
                        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 16 }
                        text: root.model ? root.model.messageText : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 15
                        color: ComponentTheme.text
                    }
                }
            }

            // One card per section. Widths are given from above and the rows are positioned, not
            // laid out: a layout gives its items their widths only once they are made, so each
            // text would be laid out at its natural width first and then again at its final one.
            Repeater {
                model: root.loading || !root.model ? [] : root.model.sections
                delegate: Column {
                    id: sectionGroup
                    required property var modelData
                    required property int index
                    objectName: "topicOverviewSection_" + modelData.id
                    x: 16
                    width: parent ? parent.width - 32 : 0
                    spacing: 8
                    Text {
                        text: sectionGroup.modelData.title
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: ComponentTheme.textSecondary
                    }
                    Rectangle {
                        width: sectionGroup.width
                        implicitHeight: itemsColumn.height + 28
                        radius: 8
                        color: ComponentTheme.card
                        border.width: 1
                        border.color: ComponentTheme.cardBorder
                        Column {
                            id: itemsColumn
                            x: 14
                            y: 14
                            width: parent.width - 28
                            spacing: 12
                            Repeater {
                                model: sectionGroup.modelData.items
                                delegate: Item {
                                    id: itemRow
                                    required property var modelData
                                    width: itemsColumn.width
                                    height: Math.max(itemIcon.height, itemText.height)
                                    // Beside the icon, centred against it when the icon is the taller. Made
                                    // before the icon, so that the icon's width is known (items are
                                    // completed last made first) before this text is laid out: laid out
                                    // earlier, it would be laid out again once the icon pushed it aside.
                                    Column {
                                        id: itemText
                                        x: itemIcon.width + 10
                                        y: Math.round((itemRow.height - height) / 2)
                                        width: itemRow.width - x
                                        spacing: 4
                                        Loader {
                                            active: itemRow.modelData.priority !== ""
                                            visible: active
                                            sourceComponent: Rectangle {
                                                implicitWidth: chip.implicitWidth + 12
                                                implicitHeight: chip.implicitHeight + 4
                                                radius: 6
                                                color: root.alpha(ComponentTheme.accent, 31 / 255)
                                                Text {
                                                    id: chip
                                                    anchors.centerIn: parent
                                                    text: itemRow.modelData.priority
                                                    textFormat: Text.PlainText
                                                    font.pixelSize: 11
                                                    font.weight: Font.DemiBold
                                                    color: ComponentTheme.accent
                                                }
                                            }
                                        }
                                        TextEdit {
                                            width: itemText.width
                                            baseUrl: "about:blank"
                                            readOnly: true
                                            selectByMouse: true
                                            wrapMode: TextEdit.Wrap
                                            text: itemRow.modelData.headline
                                            textFormat: TextEdit.PlainText
                                            font.pixelSize: 15
                                            color: ComponentTheme.text
                                        }
                                        SecondaryLine { width: itemText.width; text: itemRow.modelData.meta }
                                        SecondaryLine { width: itemText.width; text: itemRow.modelData.detail }
                                    }
                                    Text {
                                        id: itemIcon
                                        text: itemRow.modelData.icon
                                        textFormat: Text.PlainText
                                        font.family: ComponentTheme.iconFontFamily
                                        font.pixelSize: 18
                                        color: itemRow.modelData.isTask ? ComponentTheme.accent : ComponentTheme.textSecondary
                                    }
                                }
                            }
                            // "View all N items", made only for a section that shows fewer than it has.
                            Loader {
                                active: sectionGroup.modelData.viewAllText !== ""
                                visible: active
                                sourceComponent: AbstractButton {
                                    id: viewAll
                                    objectName: "topicOverviewViewAll_" + sectionGroup.modelData.id
                                    padding: 4
                                    hoverEnabled: true
                                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                                    contentItem: Text {
                                        text: sectionGroup.modelData.viewAllText
                                        textFormat: Text.PlainText
                                        font.pixelSize: 13
                                        font.weight: Font.DemiBold
                                        font.underline: viewAll.hovered
                                        color: ComponentTheme.accent
                                    }
                                    onClicked: root.model.expandSection(sectionGroup.modelData.id)
                                }
                            }
                        }
                    }
                }
            }

            Item { width: 1; height: 16 }
        }
    }

    // An item's second line (its owner and due date, or its detail), made only when it has one.
    component SecondaryLine: Loader {
        property string text
        active: text !== ""
        visible: active
        sourceComponent: Component {
            TextEdit {
                width: parent ? parent.width : 0
                baseUrl: "about:blank"
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                text: parent ? parent.text : ""
                textFormat: TextEdit.PlainText
                font.pixelSize: 12
                color: ComponentTheme.textSecondary
            }
        }
    }

    // The copy choices, made when first asked for.
    Loader {
        id: shareMenu
        active: false
        sourceComponent: Menu {
            objectName: "topicOverviewShareMenu"
            MenuItem {
                objectName: "topicOverviewCopyAsText"
                text: "\uE09E  " + L10n.t.copyAsText
                onTriggered: root.model.copyAsText(false)
            }
            MenuSeparator {}
            MenuItem {
                objectName: "topicOverviewCopyAsMarkdown"
                text: "\uE0CC  " + L10n.t.copyAsMarkdown
                onTriggered: root.model.copyAsText(true)
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The highlights of the topic's sessions, newest first: the list beside the selected highlight's
// details with copy, delete and a tag that opens its session; narrow, a tapped highlight opens
// over the list as its detail card, with share and delete.
Item {
    id: root
    // `c` (a colour or its text) at opacity `a`.
    function alpha(c, a) { const k = Qt.lighter(c, 1.0); return Qt.rgba(k.r, k.g, k.b, a) }
    objectName: "topicHighlightsTab"
    property TopicDetailsOverlayState screen
    // The narrow layout's, or a tab too small for the list beside readable details (beside the chat
    // column of a small window): the list fills the tab and a tapped highlight opens over it.
    readonly property bool narrow: (!!screen && screen.layout === "narrow") || (width > 0 && width < 272 + 240)
    readonly property var detail: screen ? screen.selectedHighlight : ({})
    property bool sheetOpen: false
    // A highlight opened over the list closes when the tab widens to the list beside the details,
    // so a later narrowing does not bring it back untapped.
    onNarrowChanged: if (!narrow) sheetOpen = false

    Text {
        objectName: "topicHighlightsEmpty"
        visible: root.screen && root.screen.highlights.length === 0
        anchors.centerIn: parent
        text: L10n.t.noHighlightsYet
        textFormat: Text.PlainText
        font.pixelSize: 14
        color: ComponentTheme.textSecondary
    }

    RowLayout {
        visible: root.screen && root.screen.highlights.length > 0
        anchors.fill: parent
        spacing: 0
        ListView {
            id: list
            objectName: "topicHighlightsList"
            Layout.preferredWidth: root.narrow ? root.width : 272
            Layout.fillWidth: root.narrow
            Layout.fillHeight: true
            clip: true
            model: root.screen ? root.screen.highlights : []
            spacing: 6
            topMargin: 16
            bottomMargin: 12
            leftMargin: 12
            rightMargin: 14
            delegate: Rectangle {
                required property var modelData
                required property int index
                objectName: "topicHighlightRow_" + index
                width: list.width - list.leftMargin - list.rightMargin
                height: itemRow.implicitHeight + 20
                radius: 8
                border.width: 1
                border.color: modelData.selected ? ComponentTheme.accent : (hover.hovered ? ComponentTheme.secondaryBorder : ComponentTheme.cardBorder)
                color: modelData.selected ? root.alpha(ComponentTheme.accent, 0.12)
                                          : (hover.hovered ? ComponentTheme.secondaryBackgroundHover : ComponentTheme.card)
                Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.InOutQuad } }
                HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
                TapHandler {
                    onTapped: {
                        root.screen.selectHighlightAt(index)
                        if (root.narrow) root.sheetOpen = true
                    }
                }
                RowLayout {
                    id: itemRow
                    anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 10 }
                    spacing: 8
                    Text {
                        Layout.alignment: Qt.AlignTop
                        text: "\uE412"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 16
                        color: modelData.selected ? ComponentTheme.accent : ComponentTheme.textSecondary
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Text {
                            Layout.fillWidth: true
                            text: modelData.title
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            font.weight: modelData.selected ? Font.DemiBold : Font.Medium
                            maximumLineCount: 2
                            wrapMode: Text.Wrap
                            elide: Text.ElideRight
                            color: ComponentTheme.text
                        }
                        Row {
                            spacing: 4
                            Text { text: "\uE087"; font.family: ComponentTheme.iconFontFamily; font.pixelSize: 12; color: ComponentTheme.textSecondary; textFormat: Text.PlainText }
                            Text { objectName: "topicHighlightTime"; text: modelData.timeLabel; font.pixelSize: 12; color: ComponentTheme.textSecondary; textFormat: Text.PlainText }
                        }
                    }
                }
            }
        }
        Detail {
            visible: !root.narrow
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }

    Rectangle {
        objectName: "topicHighlightSheet"
        visible: root.narrow && root.sheetOpen && !!root.detail.card
        anchors.fill: parent
        color: ComponentTheme.background
        ToolbarIconButton {
            id: sheetClose
            objectName: "topicHighlightSheetClose"
            x: 8
            y: 8
            iconText: "\uE048"
            tooltip: L10n.t.close
            onClicked: root.sheetOpen = false
        }
        Flickable {
            anchors { left: parent.left; right: parent.right; top: sheetClose.bottom; bottom: parent.bottom }
            anchors.margins: 16
            contentHeight: card.implicitHeight + 32
            clip: true
            SessionHighlightDetailCard {
                id: card
                objectName: "topicHighlightCard"
                width: parent.width
                highlight: root.detail.card || ({})
                onShareRequested: (text) => {
                    root.sheetOpen = false
                    root.screen.shareHighlightText(text)
                }
                onDeleteRequested: {
                    root.sheetOpen = false
                    deleteConfirmation.open()
                }
            }
        }
    }

    EditQuestionDialog {
        id: deleteConfirmation
        objectName: "topicHighlightDeleteConfirmation"
        headline: L10n.t.deleteHighlight
        body: L10n.t.deleteHighlightConfirmation
        keepLabel: L10n.t.cancel
        confirmLabel: L10n.t.delete
        onConfirmed: {
            root.sheetOpen = false
            root.screen.deleteSelectedHighlight()
        }
    }

    component Detail: Item {
        id: detailPane
        property bool inSheet: false
        Text {
            visible: !root.detail.title && !root.detail.mainIdea
            anchors.centerIn: parent
            text: L10n.t.selectHighlightToView
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: ComponentTheme.textSecondary
        }
        Flickable {
            objectName: "topicHighlightDetail"
            visible: !!root.detail.title || !!root.detail.mainIdea
            anchors.fill: parent
            anchors.margins: 16
            contentHeight: detailColumn.implicitHeight
            clip: true
            ColumnLayout {
                id: detailColumn
                width: parent.width
                spacing: 14
                RowLayout {
                    Layout.fillWidth: true
                    ToolbarIconButton {
                        visible: detailPane.inSheet
                        iconText: "\uE048"
                        tooltip: L10n.t.close
                        onClicked: root.sheetOpen = false
                    }
                    // The highlight's session: opens it in the sessions tab.
                    Rectangle {
                        objectName: "topicHighlightSessionTag"
                        visible: !!root.detail.sessionTitle
                        implicitHeight: 22
                        implicitWidth: tagRow.implicitWidth + 16
                        Layout.maximumWidth: 320
                        radius: 11
                        color: "transparent"
                        border.width: 1
                        border.color: ComponentTheme.cardBorder
                        Row {
                            id: tagRow
                            anchors.centerIn: parent
                            spacing: 4
                            Text {
                                text: root.detail.sessionHasRecording ? "\uE13C" : "\uE063"
                                textFormat: Text.PlainText
                                font.family: ComponentTheme.iconFontFamily
                                font.pixelSize: 12
                                color: ComponentTheme.text
                            }
                            Text {
                                text: root.detail.sessionTitle || ""
                                textFormat: Text.PlainText
                                font.pixelSize: 11
                                font.weight: Font.DemiBold
                                elide: Text.ElideRight
                                width: Math.min(implicitWidth, 280)
                                color: ComponentTheme.text
                            }
                        }
                        TapHandler {
                            onTapped: {
                                root.sheetOpen = false
                                root.screen.openSelectedHighlightSession()
                            }
                        }
                    }
                    Item { Layout.fillWidth: true }
                    ToolbarIconButton {
                        objectName: "topicHighlightCopy"
                        iconText: "\uE09E"
                        tooltip: L10n.t.copy
                        onClicked: root.screen.copySelectedHighlight()
                    }
                    ToolbarIconButton {
                        objectName: "topicHighlightDelete"
                        iconText: "\uE18D"
                        tooltip: L10n.t.delete
                        onClicked: deleteConfirmation.open()
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Text { text: "\uE412"; font.family: ComponentTheme.iconFontFamily; font.pixelSize: 16; color: ComponentTheme.accent; textFormat: Text.PlainText }
                    Text {
                        objectName: "topicHighlightTitle"
                        Layout.fillWidth: true
                        text: root.detail.title || ""
                        textFormat: Text.PlainText
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        color: ComponentTheme.text
                    }
                    Text { text: "\uE087"; font.family: ComponentTheme.iconFontFamily; font.pixelSize: 12; color: ComponentTheme.textSecondary; textFormat: Text.PlainText }
                    Text { objectName: "topicHighlightDetailTime"; text: root.detail.detailTime || ""; font.pixelSize: 12; color: ComponentTheme.textSecondary; textFormat: Text.PlainText }
                }
                Section { heading: L10n.t.mainIdea; icon: "\uE1C2"; body: root.detail.mainIdea || "" }
                Section { heading: L10n.t.originalContext; icon: "\uE0CC"; body: root.detail.originalContext || ""; italic: true }
                Section { heading: L10n.t.analysis; icon: "\uE412"; body: root.detail.analysis || "" }
            }
        }
    }

    component Section: ColumnLayout {
        property string heading
        property string icon
        property string body
        property bool italic: false
        Layout.fillWidth: true
        spacing: 8
        Row {
            spacing: 6
            Text { text: icon; font.family: ComponentTheme.iconFontFamily; font.pixelSize: 16; color: ComponentTheme.text; textFormat: Text.PlainText }
            Text { text: heading; font.pixelSize: 15; font.weight: Font.DemiBold; color: ComponentTheme.text; textFormat: Text.PlainText }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: bodyText.implicitHeight + 24
            radius: 8
            color: root.alpha(ComponentTheme.text, 0.04)
            TextEdit {
                id: bodyText
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                text: body
                textFormat: TextEdit.PlainText
                font.pixelSize: 15
                font.italic: italic
                color: ComponentTheme.text
            }
        }
    }
}

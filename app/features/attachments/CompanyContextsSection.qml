import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The company contexts the organisation's admin published, read-only, above the member's own
// contexts: a heading, the help line, one card per context (name, a two-line preview, its files)
// and the "Your contexts" heading. Takes no room for a member without company contexts. A card
// opens the context's full text.
ColumnLayout {
    id: root
    objectName: "companyContextsSection"
    property CompanyContextsSectionModel model: CompanyContextsSectionModel {}
    visible: model.shown
    spacing: 0

    function openContext(contextId) {
        viewer.contextId = contextId
        viewer.open()
    }

    Text {
        objectName: "companyContextsTitle"
        Layout.fillWidth: true
        text: L10n.t.companyContextsTitle
        textFormat: Text.PlainText
        font.pixelSize: 16
        font.weight: Font.DemiBold
        color: ComponentTheme.text
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Text {
        objectName: "companyContextsHelp"
        Layout.fillWidth: true
        Layout.topMargin: 4
        Layout.bottomMargin: 12
        text: L10n.t.companyContextsHelp
        textFormat: Text.PlainText
        font.pixelSize: 14
        color: ComponentTheme.textSecondary
        wrapMode: Text.Wrap
    }
    // The cards sit in a positioner, out of the layout's reach: a refresh replaces them, and a
    // layout that still held a replaced card after it was freed would read it.
    Column {
        objectName: "company-contexts-list"
        Layout.fillWidth: true
        spacing: 8
        bottomPadding: 8
        Repeater {
            model: root.model.contexts
            delegate: Rectangle {
                id: card
                required property var modelData
                objectName: "company-context-row-" + modelData.id
                width: parent ? parent.width : 0
                implicitHeight: cardColumn.implicitHeight
                radius: 8
                color: ComponentTheme.surfaceContainerHighest
                border.color: ComponentTheme.cardBorder
                border.width: 1
                clip: true
                // Positioners, not layouts, inside the card: the wrapped texts' heights follow the card's
                // width without a layout pass feeding back into itself.
                Column {
                    id: cardColumn
                    width: parent.width
                    AbstractButton {
                        id: row
                        objectName: "company-context-open-" + card.modelData.id
                        width: parent.width
                        implicitHeight: rowColumn.height + 24
                        focusPolicy: Qt.StrongFocus
                        Accessible.role: Accessible.Button
                        Accessible.name: card.modelData.name
                        HoverHandler { cursorShape: Qt.PointingHandCursor }
                        onClicked: root.openContext(card.modelData.id)
                        Keys.onReturnPressed: root.openContext(card.modelData.id)
                        Keys.onEnterPressed: root.openContext(card.modelData.id)
                        background: Rectangle {
                            radius: 8
                            color: row.activeFocus ? Qt.tint(ComponentTheme.surfaceContainerHighest,
                                                             Qt.rgba(ComponentTheme.onSurface.r, ComponentTheme.onSurface.g,
                                                                     ComponentTheme.onSurface.b, 0.08))
                                                   : ComponentTheme.surfaceContainerHighest
                            Behavior on color { ColorAnimation { duration: 200 } }
                        }
                        contentItem: Item {
                            Column {
                                id: rowColumn
                                x: 12
                                y: 12
                                width: row.width - 24
                                spacing: 2
                                Text {
                                    width: parent.width
                                    text: card.modelData.name
                                    textFormat: Text.PlainText
                                    font.pixelSize: 14
                                    font.weight: Font.DemiBold
                                    color: ComponentTheme.text
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                }
                                Text {
                                    objectName: "company-context-preview-" + card.modelData.id
                                    width: parent.width
                                    text: card.modelData.text
                                    textFormat: Text.PlainText
                                    font.pixelSize: 13
                                    color: row.activeFocus ? ComponentTheme.text : ComponentTheme.textSecondary
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                }
                            }
                        }
                    }
                    Repeater {
                        model: card.modelData.files
                        // Made once the card has a width: a file row laid out at no width wraps its
                        // texts a letter a line and keeps that height.
                        delegate: Loader {
                            id: fileLoader
                            required property var modelData
                            width: cardColumn.width
                            active: width > 48
                            height: item ? item.implicitHeight + 8 : 0
                            sourceComponent: AttachmentFileRow {
                                x: 12
                                width: fileLoader.width - 24
                                entry: fileLoader.modelData
                                objectName: "company-context-file-" + fileLoader.modelData.id
                            }
                        }
                    }
                }
            }
        }
    }
    Rectangle {
        Layout.fillWidth: true
        Layout.topMargin: 8
        Layout.bottomMargin: 12
        implicitHeight: 1
        color: ComponentTheme.divider
    }
    Text {
        objectName: "companyContextsPersonalTitle"
        Layout.fillWidth: true
        Layout.bottomMargin: 8
        text: L10n.t.companyContextsPersonalTitle
        textFormat: Text.PlainText
        font.pixelSize: 16
        font.weight: Font.DemiBold
        color: ComponentTheme.text
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    // The full text of one context; follows the list and keeps only its title once the context is gone.
    ResponsiveDialog {
        id: viewer
        objectName: "company-context-dialog"
        property string contextId
        readonly property var context: {
            root.model.contexts
            return root.model.contextById(contextId)
        }
        readonly property bool exists: context.id !== undefined
        parent: Overlay.overlay
        z: 10
        width: Math.min(parent ? parent.width - 32 : 560, RoziModalSize.maxWidth(RoziModalSize.medium))
        height: (parent ? parent.height : 600) * 0.85
        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.topMargin: 14
                Layout.rightMargin: 10
                ScrollView {
                    objectName: "company-context-title-scroll"
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(title.implicitHeight, viewer.height * 0.4)
                    contentWidth: availableWidth
                    Text {
                        id: title
                        objectName: "company-context-title"
                        width: parent.width
                        text: viewer.exists ? viewer.context.name : L10n.t.companyContextsTitle
                        textFormat: Text.PlainText
                        font.pixelSize: 18
                        font.weight: Font.DemiBold
                        color: ComponentTheme.text
                        wrapMode: Text.Wrap
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                }
                MiniIconButton {
                    objectName: "company-context-close"
                    Layout.alignment: Qt.AlignTop
                    width: 44
                    height: 44
                    iconText: "\uE1B2"
                    tooltip: L10n.t.close
                    onClicked: viewer.close()
                }
            }
            Text {
                objectName: "company-context-subtitle"
                visible: viewer.exists
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                Layout.bottomMargin: 12
                text: L10n.t.companyContextsTitle
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: ComponentTheme.textSecondary
            }
            ScrollView {
                objectName: "company-context-body"
                visible: viewer.exists
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.leftMargin: 24
                Layout.rightMargin: 12
                Layout.bottomMargin: 16
                contentWidth: availableWidth
                TextEdit {
                    objectName: "company-context-full-text"
                    width: parent.width - 12
                    text: viewer.exists ? viewer.context.text : ""
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: 14
                    color: ComponentTheme.text
                    selectionColor: ComponentTheme.accentFill
                    selectedTextColor: ComponentTheme.text
                    TextSelectionMenu {}
                }
            }
            Item { Layout.fillHeight: !viewer.exists }
        }
    }
}

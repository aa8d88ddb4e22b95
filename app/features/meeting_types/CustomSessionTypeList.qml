import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The user's custom session types: a card per type with edit and delete (after a confirmation),
// "No custom session types yet." when there is none, and the button that adds one. The dialog is
// the App's (AppShell.customSessionTypeDialogs); the list follows the controller by itself.
ColumnLayout {
    id: root
    objectName: "customSessionTypeList"
    spacing: 12
    property var dialogs: AppShell.customSessionTypeDialogs
    property alias model: types

    CustomSessionTypeListModel { id: types }

    Item {
        Layout.fillWidth: true
        implicitHeight: busy.implicitHeight
        visible: types.isLoading
        BusyIndicator {
            id: busy
            objectName: "customSessionTypesLoading"
            anchors.horizontalCenter: parent.horizontalCenter
            running: types.isLoading
        }
    }

    // The cards stand in a list view of their own, as tall as its content: the layout holds only the
    // view, so it never reads a card freed when the list is replaced.
    ListView {
        objectName: "cst-cards"
        Layout.fillWidth: true
        implicitHeight: contentHeight
        interactive: false
        visible: count > 0
        spacing: 12
        model: types.isLoading ? [] : types.types
        delegate: Rectangle {
            id: card
            required property var modelData
            required property int index
            objectName: "cst-card-" + index
            width: parent ? parent.width : 0
            implicitHeight: row.implicitHeight + 24
            radius: 10
            color: ComponentTheme.card
            border.color: ComponentTheme.cardBorder
            border.width: 1
            RowLayout {
                id: row
                anchors.fill: parent
                anchors.margins: 12
                spacing: 12
                Text {
                    Layout.alignment: Qt.AlignTop
                    text: card.modelData.iconGlyph
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 20
                    color: ComponentTheme.accent
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        objectName: "cst-card-name"
                        Layout.fillWidth: true
                        text: card.modelData.name
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        font.pixelSize: 14
                        font.weight: 600
                        color: ComponentTheme.text
                    }
                    Text {
                        objectName: "cst-card-description"
                        Layout.fillWidth: true
                        text: card.modelData.description.length > 0 ? card.modelData.description
                              : L10n.m.get("customSessionTypeBaseFallback",
                                           [root.dialogs ? root.dialogs.baseTypeName(card.modelData.baseSessionType)
                                                         : card.modelData.baseSessionType])
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        font.pixelSize: 12
                        color: ComponentTheme.textSecondary
                    }
                }
                MiniIconButton {
                    objectName: "cst-edit-" + card.modelData.id
                    Layout.alignment: Qt.AlignTop
                    iconText: "\uE1F9"
                    tooltip: L10n.t.edit
                    onClicked: if (root.dialogs) root.dialogs.openEdit(card.modelData.id)
                }
                MiniIconButton {
                    objectName: "cst-delete-" + card.modelData.id
                    Layout.alignment: Qt.AlignTop
                    iconText: "\uE18E"
                    tooltip: L10n.t.delete
                    onClicked: deleteDialog.ask(card.modelData.id, card.modelData.name)
                }
            }
        }
    }

    Text {
        objectName: "customSessionTypesEmpty"
        Layout.fillWidth: true
        visible: !types.isLoading && types.types.length === 0
        text: L10n.t.customSessionTypesEmpty
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: ComponentTheme.textSecondary
    }

    Button {
        id: addButton
        objectName: "addCustomSessionTypeButton"
        Layout.fillWidth: true
        visible: !types.isLoading
        flat: true
        text: L10n.t.createCustomSessionType
        background: Rectangle {
            radius: 8
            color: addButton.hovered ? ComponentTheme.secondaryBackgroundHover : ComponentTheme.secondaryBackground
            border.color: ComponentTheme.secondaryBorder
            border.width: 1
        }
        contentItem: Row {
            spacing: 8
            Item { width: (addButton.availableWidth - addIcon.width - addLabel.width - 8) / 2; height: 1 }
            Text {
                id: addIcon
                anchors.verticalCenter: parent.verticalCenter
                text: "\uE13D"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 16
                color: ComponentTheme.secondaryForeground
            }
            Text {
                id: addLabel
                anchors.verticalCenter: parent.verticalCenter
                text: addButton.text
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.Medium
                color: ComponentTheme.secondaryForeground
            }
        }
        onClicked: if (root.dialogs) root.dialogs.openNew()
    }

    // The delete confirmation: only "Delete" deletes.
    ResponsiveDialog {
        id: deleteDialog
        objectName: "cst-delete-dialog"
        parent: Overlay.overlay
        z: 10
        property string typeId
        property string typeName
        function ask(id, name) {
            typeId = id
            typeName = name
            open()
        }
        RoziModal {
            headline: L10n.t.customSessionTypeDeleteTitle
            onDismissed: deleteDialog.close()
            ColumnLayout {
                x: 24
                width: parent.width - 48
                spacing: 16
                Text {
                    objectName: "cst-delete-text"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: L10n.m.get("customSessionTypeDeleteBody", [deleteDialog.typeName])
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 16
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "cst-delete-cancel"
                        flat: true
                        text: L10n.t.cancel
                        onClicked: deleteDialog.close()
                    }
                    Button {
                        objectName: "cst-delete-confirm"
                        text: L10n.t.delete
                        palette.button: ComponentTheme.errorFill
                        palette.buttonText: "white"
                        onClicked: {
                            deleteDialog.close()
                            types.deleteType(deleteDialog.typeId)
                        }
                    }
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The Settings tab of the session details overlay: the session's title, date and time and source
// link, its session type and context, the calendar context it was started with, its cloud upload
// and, for the user's own session, the danger zone with the delete confirmation. Narrow, the title
// is a box that opens the rename dialog; on the desktop it is an inline field saved on Enter or when
// it loses the focus. Everything binds to the overlay's settings tab model.
Item {
    id: root
    objectName: "sessionSettingsTab"
    // The overlay's state: a SessionDetailsOverlayScreen (C++), never null while shown.
    required property var overlay
    // The layout the tab is shown in: "narrow", "medium" or "wide" (overlay.layout).
    property string layoutName: overlay ? overlay.layout : "wide"
    readonly property var tab: overlay ? overlay.settingsTab : null
    readonly property bool narrow: layoutName === "narrow"
    // The stored date: a new one makes the date and time editors anew.
    readonly property string dateKey: tab ? tab.dateKey : ""

    // The date or the time editor in its half of the row. The loader stays in the row's layout and
    // makes its editor anew on a new stored date, so the layout never holds an editor freed meanwhile.
    component DateTimeColumn: Loader {
        readonly property string key: root.dateKey
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        onKeyChanged: {
            active = false
            active = true
        }
    }

    component Card: Rectangle {
        default property alias content: cardColumn.data
        Layout.fillWidth: true
        implicitHeight: cardColumn.implicitHeight + 40
        radius: 12
        color: ComponentTheme.card
        border.width: 1
        border.color: ComponentTheme.cardBorder
        ColumnLayout {
            id: cardColumn
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
            spacing: 8
        }
    }
    component CardTitle: Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        font.family: ComponentTheme.fontFamily
        font.pixelSize: 16
        font.weight: 600
        color: ComponentTheme.text
        wrapMode: Text.Wrap
    }
    component FieldLabel: Text {
        textFormat: Text.PlainText
        font.family: ComponentTheme.fontFamily
        font.pixelSize: 13
        font.weight: 500
        color: ComponentTheme.textSecondary
    }
    component Description: Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        font.family: ComponentTheme.fontFamily
        font.pixelSize: 14
        color: ComponentTheme.textSecondary
        wrapMode: Text.Wrap
    }
    // The row of `items` whose value is `value`; undefined when none is.
    function rowFor(items, value) {
        for (let i = 0; i < items.length; ++i)
            if (items[i].value === value) return items[i]
        return undefined
    }

    Rectangle {
        anchors.fill: parent
        color: ComponentTheme.background
    }

    Flickable {
        id: scroller
        objectName: "sessionSettingsScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: Math.max(16, (scroller.width - width) / 2)
            y: 24
            width: Math.min(scroller.width - 32, 792)
            spacing: 16

            // ---- title, date and time, source link
            Card {
                objectName: "sessionSettingsCard"
                CardTitle { text: L10n.t.sessionSettings }
                FieldLabel { Layout.topMargin: 8; text: L10n.t.sessionTitle }
                // Narrow: a box that opens the rename dialog, for every session.
                AbstractButton {
                    id: titleBox
                    objectName: "sessionTitleBox"
                    visible: root.narrow
                    Layout.fillWidth: true
                    implicitHeight: 46
                    hoverEnabled: true
                    Accessible.name: L10n.t.renameSession
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    onClicked: renameDialog.openWith(root.tab ? root.tab.titleFieldText : "")
                    background: Rectangle {
                        radius: 8
                        color: ComponentTheme.inputBackground
                        border.width: 1
                        border.color: ComponentTheme.cardBorder
                    }
                    contentItem: RowLayout {
                        spacing: 8
                        Text {
                            objectName: "sessionTitleBoxText"
                            Layout.fillWidth: true
                            Layout.leftMargin: 12
                            text: root.tab ? root.tab.titleBoxText : ""
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.family: ComponentTheme.fontFamily
                            font.pixelSize: 14
                            color: ComponentTheme.text
                        }
                        Text {
                            Layout.rightMargin: 14
                            text: "\uE1F9"
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 16
                            color: ComponentTheme.textSecondary
                        }
                    }
                }
                // Desktop: the inline field; Enter or leaving it saves.
                TextField {
                    id: titleField
                    objectName: "sessionTitleField"
                    // Named as the label above it, which a reader does not tie to it.
                    Accessible.name: L10n.t.sessionTitle
                    visible: !root.narrow
                    Layout.fillWidth: true
                    enabled: root.tab ? root.tab.canEdit : false
                    opacity: enabled ? 1 : 0.6
                    text: root.tab ? root.tab.titleFieldText : ""
                    font.family: ComponentTheme.fontFamily
                    font.pixelSize: 14
                    color: ComponentTheme.text
                    leftPadding: 12
                    rightPadding: 12
                    topPadding: 14
                    bottomPadding: 14
                    onTextEdited: if (root.tab) root.tab.editTitleField(text)
                    onActiveFocusChanged: if (root.tab) root.tab.setTitleFieldFocused(activeFocus)
                    onAccepted: {
                        if (root.tab) root.tab.submitTitleField()
                        focus = false
                    }
                    // Closing the overlay with the field focused saves the edit, without a toast.
                    Component.onDestruction: if (root.tab) root.tab.closeTitleField()
                    background: Rectangle {
                        radius: 8
                        color: ComponentTheme.inputBackground
                        border.width: titleField.activeFocus ? 1.5 : 1
                        border.color: titleField.activeFocus ? ComponentTheme.text : ComponentTheme.cardBorder
                    }
                }
                // Side by side from 320 pixels, stacked below.
                GridLayout {
                    id: dateTimeRow
                    objectName: "sessionDateTimeRow"
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    columns: width >= 320 ? 2 : 1
                    columnSpacing: 16
                    rowSpacing: 16
                    DateTimeColumn {
                        objectName: "sessionDateColumn"
                        sourceComponent: ColumnLayout {
                            spacing: 6
                            FieldLabel { text: L10n.t.date }
                            EditableDateTimeField {
                                objectName: "sessionDateField"
                                Layout.fillWidth: true
                                mode: "date"
                                value: root.tab ? root.tab.sessionDate : new Date()
                                fieldEnabled: root.tab ? root.tab.canEditDateTime : false
                                iconText: "\uE063"
                                onValueCommitted: (committed) => root.tab.commitDateTime(committed)
                            }
                        }
                    }
                    DateTimeColumn {
                        objectName: "sessionTimeColumn"
                        sourceComponent: ColumnLayout {
                            spacing: 6
                            FieldLabel { text: L10n.t.time }
                            EditableDateTimeField {
                                objectName: "sessionTimeField"
                                Layout.fillWidth: true
                                mode: "time"
                                value: root.tab ? root.tab.sessionDate : new Date()
                                fieldEnabled: root.tab ? root.tab.canEditDateTime : false
                                iconText: "\uE087"
                                onValueCommitted: (committed) => root.tab.commitDateTime(committed)
                            }
                        }
                    }
                }
                SessionSourceLinkField {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    link: root.tab ? root.tab.sourceLink : ""
                    displayText: root.tab ? root.tab.sourceLinkText : ""
                    labelFontSize: root.narrow ? 12 : 13
                    onActivated: root.tab.openSourceLink()
                }
            }

            // ---- session type
            Card {
                objectName: "sessionTypeCard"
                RowLayout {
                    Layout.fillWidth: true
                    CardTitle { text: L10n.t.sessionType }
                    HelpLinkButton {
                        objectName: "sessionTypeHelp"
                        helpTooltip: L10n.t.learnMoreAboutSessionTypes
                        onClicked: root.tab.openTypeHelp()
                    }
                }
                Description { text: L10n.t.sessionTypeDescription }
                CustomDropdown {
                    objectName: "sessionTypeDropdown"
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    visible: root.tab ? root.tab.typeDropdownShown : false
                    fieldEnabled: root.tab ? root.tab.canEdit : false
                    items: root.tab ? root.tab.typeItems : []
                    value: root.tab ? root.rowFor(items, root.tab.typeValue) : undefined
                    itemLabel: function(item) { return item ? item.label : (root.tab ? root.tab.typeFieldLabel : "") }
                    itemIcon: function(item) { return item ? item.icon : "" }
                    fieldIcon: root.tab ? root.tab.typeFieldIcon : ""
                    onActivated: function(item) { if (item) root.tab.chooseType(item.value) }
                }
                Description {
                    objectName: "sessionTypeDescriptionText"
                    Layout.topMargin: 4
                    visible: text.length > 0
                    text: root.tab ? root.tab.typeDescription : ""
                }
            }

            // ---- session context
            Card {
                objectName: "sessionContextCard"
                RowLayout {
                    Layout.fillWidth: true
                    CardTitle { text: L10n.t.sessionContext }
                    HelpLinkButton {
                        objectName: "sessionContextHelp"
                        helpTooltip: L10n.t.learnMoreAboutSessionContexts
                        onClicked: root.tab.openContextHelp()
                    }
                }
                Description { text: L10n.t.sessionContextDescription }
                CustomDropdown {
                    objectName: "sessionContextDropdown"
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    fieldEnabled: root.tab ? root.tab.canEdit : false
                    items: root.tab ? root.tab.contextItems : []
                    value: root.tab ? root.rowFor(items, root.tab.contextValue) : undefined
                    searchThreshold: root.tab ? root.tab.contextSearchThreshold : -1
                    itemLabel: function(item) { return item ? item.label : "" }
                    searchTextOf: function(item) { return item ? item.searchText : "" }
                    itemIcon: function(item) { return "\uE1A4" }
                    fieldIcon: "\uE1A4"
                    onActivated: function(item) { if (item) root.tab.chooseContext(item.value) }
                }
            }

            // ---- the calendar context, only while the session's stored context reads
            CalendarContextSessionCard {
                objectName: "sessionCalendarContextCard"
                readonly property var card: root.tab ? root.tab.calendarCard : null
                Layout.fillWidth: true
                visible: card !== null && card.shown
                title: card ? card.title : ""
                details: card ? card.details : ""
                contextEnabled: card ? card.contextEnabled : false
                canEdit: card ? card.canEdit : false
                bordered: root.narrow
                onEnabledToggled: function(value) { card.setContextEnabled(value) }
                onHelpRequested: card.openHelp()
            }

            // ---- cloud upload (shows itself only when it has something to offer)
            SessionCloudUploadSection {
                objectName: "sessionSettingsCloudUpload"
                Layout.fillWidth: true
                localId: root.tab ? root.tab.uploadLocalId : undefined
                firestoreId: root.tab ? root.tab.uploadFirestoreId : ""
                uploadAllowed: root.tab ? root.tab.uploadAllowed : false
            }

            // ---- danger zone, for the user's own session
            Rectangle {
                objectName: "sessionDangerZone"
                visible: root.tab ? root.tab.canEdit : false
                Layout.fillWidth: true
                implicitHeight: dangerColumn.implicitHeight + 40
                radius: 12
                color: Qt.rgba(ComponentTheme.errorRed.r, ComponentTheme.errorRed.g, ComponentTheme.errorRed.b, 0.05)
                border.width: 1
                border.color: Qt.rgba(ComponentTheme.errorRed.r, ComponentTheme.errorRed.g, ComponentTheme.errorRed.b, 0.3)
                ColumnLayout {
                    id: dangerColumn
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
                    spacing: 8
                    CardTitle { text: L10n.t.sessionDangerZone; color: ComponentTheme.errorRed }
                    Description { text: L10n.t.sessionDeleteQuestion }
                    Button {
                        id: deleteButton
                        objectName: "deleteSessionButton"
                        Layout.topMargin: 8
                        text: L10n.t.deleteSession
                        leftPadding: 16
                        rightPadding: 16
                        HoverHandler { cursorShape: Qt.PointingHandCursor }
                        onClicked: root.tab.requestDelete()
                        background: Rectangle {
                            radius: 8
                            color: deleteButton.hovered ? Qt.darker(ComponentTheme.errorFill, 1.1) : ComponentTheme.errorFill
                        }
                        contentItem: RowLayout {
                            spacing: 8
                            Text {
                                text: "\uE18E"
                                textFormat: Text.PlainText
                                font.family: ComponentTheme.iconFontFamily
                                font.pixelSize: 16
                                color: "white"
                            }
                            Text {
                                text: deleteButton.text
                                textFormat: Text.PlainText
                                font.family: ComponentTheme.fontFamily
                                font.pixelSize: 14
                                font.weight: 600
                                color: "white"
                            }
                        }
                    }
                }
            }
        }
    }

    // The rename dialog of the narrow title box: Save keeps it open for a blank title.
    ResponsiveDialog {
        id: renameDialog
        objectName: "renameSessionDialog"
        parent: Overlay.overlay
        z: 10
        function openWith(title) {
            renameField.text = title
            open()
            renameField.forceActiveFocus()
        }
        RoziModal {
            headline: L10n.t.renameSession
            onDismissed: renameDialog.close()
            ColumnLayout {
                x: 24
                width: parent.width - 48
                spacing: 16
                TextField {
                    id: renameField
                    objectName: "renameSessionField"
                    Layout.fillWidth: true
                    placeholderText: L10n.t.sessionTitle
                    onAccepted: renameSave.clicked()
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 16
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "renameSessionCancel"
                        flat: true
                        text: L10n.t.cancel
                        onClicked: renameDialog.close()
                    }
                    Button {
                        id: renameSave
                        objectName: "renameSessionSave"
                        text: L10n.t.save
                        onClicked: if (root.tab && root.tab.submitRename(renameField.text)) renameDialog.close()
                    }
                }
            }
        }
    }

    // The delete confirmation; only "Delete" deletes.
    ResponsiveDialog {
        id: deleteDialog
        objectName: "deleteSessionDialog"
        parent: Overlay.overlay
        z: 10
        readonly property bool wanted: root.tab ? root.tab.deleteDialogOpen : false
        onWantedChanged: wanted ? open() : close()
        onClosed: if (root.tab) root.tab.cancelDelete()
        RoziModal {
            headline: root.tab ? root.tab.deleteDialogTitle : ""
            onDismissed: deleteDialog.close()
            ColumnLayout {
                x: 24
                width: parent.width - 48
                spacing: 16
                Text {
                    objectName: "deleteSessionDialogText"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: root.tab ? root.tab.deleteDialogText : ""
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 16
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "deleteSessionCancel"
                        flat: true
                        text: L10n.t.cancel
                        onClicked: deleteDialog.close()
                    }
                    Button {
                        id: confirmButton
                        objectName: "deleteSessionConfirm"
                        flat: true
                        text: L10n.t.delete
                        contentItem: Text {
                            text: confirmButton.text
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.fontFamily
                            font.pixelSize: 14
                            font.weight: 600
                            color: ComponentTheme.errorRed
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        onClicked: root.tab.confirmDelete()
                    }
                }
            }
        }
    }
}

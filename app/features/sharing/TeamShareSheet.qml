import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The team share sheet of one of the user's own sessions: "Teammates" (who has access, adding
// chosen teammates or everyone, removing access) and "Outside your team" (the public link, or why
// it is not offered). Thin over TeamShareSheetModel.
ResponsiveDialog {
    id: root
    objectName: "teamShareSheet"
    adaptive: true
    sheetBelowWidth: 600  // a dialog from 600 wide, a bottom sheet below
    parent: Overlay.overlay
    readonly property alias model: vm
    function openFor(firestoreId, title) {
        vm.firestoreId = firestoreId || ""
        vm.title = title || ""
        vm.open()
        open()
    }

    TeamShareSheetModel {
        id: vm
        onPickerRequested: picker.openWith(vm.candidates, vm.pickLimit, [],
                                           { title: L10n.t.teammateShareEveryoneRow, subtitle: L10n.t.teammateShareEveryoneSubtitle },
                                           L10n.t.teammateShareConfirmButton)
    }
    // Teammates to add, or everyone on the team.
    SharedTopicCandidatePicker {
        id: picker
        onPicked: function(uids) { if (root.visible && uids.length > 0) vm.choosePeople(uids) }
    }
    Loader {
        id: publicSheet
        active: false
        sourceComponent: ShareDialog {}
    }

    component Note: Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: ComponentTheme.textSecondary
    }
    component Avatar: Rectangle {
        property string initials
        property bool at: false
        property string glyph: ""
        width: 34; height: 34; radius: 17
        color: ComponentTheme.surface
        border.width: glyph.length > 0 || at ? 0 : 1
        border.color: ComponentTheme.outline
        Text {
            anchors.centerIn: parent
            text: parent.glyph.length > 0 ? parent.glyph : parent.at ? "\uE04E" : parent.initials
            textFormat: Text.PlainText
            font.family: parent.glyph.length > 0 || parent.at ? ComponentTheme.iconFontFamily : font.family
            font.pixelSize: parent.glyph.length > 0 || parent.at ? 18 : 34 * 0.36
            font.weight: Font.DemiBold
            color: ComponentTheme.textSecondary
        }
    }
    component AccessRow: RowLayout {
        id: accessRow
        property string label
        property string note
        property string initials
        property bool at: false
        property string glyph: ""
        default property alias action: actionHolder.data
        Layout.fillWidth: true
        Layout.topMargin: 4
        Layout.bottomMargin: 4
        Layout.minimumHeight: 44
        spacing: 10
        Avatar { initials: accessRow.initials; at: accessRow.at; glyph: accessRow.glyph }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            Text {
                Layout.fillWidth: true
                text: accessRow.label
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 14
                color: ComponentTheme.text
            }
            Note { visible: text.length > 0; text: accessRow.note }
        }
        Item {
            id: actionHolder
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
    component OutlinedIconButton: Button {
        id: outlined
        property string glyph
        implicitHeight: Math.max(44, outlinedRow.implicitHeight + 16)
        implicitWidth: Math.max(44, outlinedRow.implicitWidth + 32)
        contentItem: Item {
            implicitWidth: outlinedRow.implicitWidth
            implicitHeight: outlinedRow.implicitHeight
            RowLayout {
                id: outlinedRow
                anchors.centerIn: parent
                spacing: 8
                Text {
                    text: outlined.glyph
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 18
                    color: outlined.enabled ? ComponentTheme.text : ComponentTheme.textSecondary
                }
                Text {
                    text: outlined.text
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    color: outlined.enabled ? ComponentTheme.text : ComponentTheme.textSecondary
                }
            }
        }
        background: Rectangle {
            radius: 8
            color: outlined.hovered ? ComponentTheme.secondaryBackgroundHover : "transparent"
            border.width: 1
            border.color: ComponentTheme.outline
        }
    }
    component RedTextButton: Button {
        flat: true
        implicitHeight: 44
        implicitWidth: Math.max(44, contentItem.implicitWidth + 16)
        contentItem: Text {
            text: parent.text
            textFormat: Text.PlainText
            color: parent.enabled ? ComponentTheme.errorRed : ComponentTheme.textSecondary
            font.pixelSize: 14
            font.weight: Font.Medium
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    Flickable {
        width: parent ? parent.width : 400
        implicitHeight: Math.min(column.implicitHeight + 48, root.windowHeight * 0.85 - 16)
        height: implicitHeight
        contentHeight: column.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            x: 24
            y: 24
            width: parent.width - 48
            spacing: 12

            RowLayout {
                Layout.fillWidth: true
                Text {
                    Layout.fillWidth: true
                    text: L10n.t.inviteToSession
                    textFormat: Text.PlainText
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                    color: ComponentTheme.text
                }
                ToolButton {
                    objectName: "teamShareSheetClose"
                    Accessible.name: L10n.t.close
                    contentItem: Text {
                        text: "\uE1B2"  // x
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 18
                        color: ComponentTheme.text
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: root.close()
                }
            }

            // ---- teammates
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 12
                Text {
                    text: L10n.t.teammateShareSectionTitle
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                    font.weight: Font.Medium
                    color: ComponentTheme.text
                }
                Note { Layout.topMargin: -6; text: L10n.t.teammateShareSheetBody; font.pixelSize: 13 }
                SettingsInsetPanel {
                    objectName: "teammateAccessCard"
                    visible: vm.peopleLoaded
                    Layout.fillWidth: true
                    ColumnLayout {
                        width: parent.width
                        spacing: 0
                        Text {
                            text: L10n.t.teammateShareAccessTitle
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: ComponentTheme.text
                        }
                        AccessRow {
                            objectName: "teammateOwnRow"
                            label: vm.ownLabel
                            note: vm.ownNote
                            initials: vm.ownInitials
                        }
                        AccessRow {
                            visible: vm.everyone
                            label: L10n.t.teammateShareEveryoneRow
                            note: L10n.t.teammateShareEveryoneSubtitle
                            glyph: "\uE1A4"
                            RedTextButton {
                                objectName: "teammate-share-stop-everyone"
                                text: L10n.t.teammateShareStopEveryone
                                enabled: !vm.loading && !vm.busy
                                onClicked: vm.stopEveryone()
                            }
                        }
                        // The people stand in a positioner, out of the layout's reach: the list is
                        // made anew on every change of the sheet, and a layout laid out again after
                        // one of its rows was freed would read it. The padding and spacing give each
                        // row the 4 above and below that the rows above have.
                        Column {
                            objectName: "teammate-share-people"
                            Layout.fillWidth: true
                            visible: peopleRows.count > 0
                            topPadding: 4
                            bottomPadding: 4
                            spacing: 8
                            Repeater {
                                id: peopleRows
                                model: vm.people
                                delegate: AccessRow {
                                    id: personRow
                                    required property var modelData
                                    objectName: "teammate-share-person-" + modelData.uid
                                    width: parent ? parent.width : 0
                                    height: Math.max(Layout.minimumHeight, implicitHeight)
                                    label: modelData.label
                                    note: modelData.note
                                    initials: modelData.initials
                                    at: modelData.at
                                    RedTextButton {
                                        objectName: "teammate-share-remove-" + personRow.modelData.uid
                                        visible: !vm.everyone
                                        text: L10n.t.remove
                                        Accessible.name: personRow.modelData.removeLabel
                                        enabled: !vm.loading && !vm.busy
                                        onClicked: vm.removePerson(personRow.modelData.uid)
                                    }
                                }
                            }
                        }
                    }
                }
                BusyIndicator {
                    Layout.alignment: Qt.AlignHCenter
                    visible: vm.loading && !vm.peopleLoaded
                    running: visible
                }
                ColumnLayout {
                    visible: vm.loadFailed
                    spacing: 4
                    Note { text: L10n.t.teammateShareAccessLoadFailed }
                    Button { flat: true; text: L10n.t.sharedTopicTryAgain; onClicked: vm.reload() }
                }
                RowLayout {
                    objectName: "teammateBlock"
                    visible: vm.blockMessage.length > 0
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        Layout.alignment: Qt.AlignTop
                        text: vm.block === "deviceOnly" ? "\uE3A2" : vm.block === "live" || vm.block === "notReady" ? "\uE0F9" : "\uE10B"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 18
                        color: ComponentTheme.textSecondary
                    }
                    Note { text: vm.blockMessage }
                }
                SettingsInsetPanel {
                    visible: vm.everyone
                    Layout.fillWidth: true
                    Note { width: parent.width; text: L10n.t.teammateShareEveryoneOnHint }
                }
                OutlinedIconButton {
                    objectName: "teammate-share-add"
                    visible: vm.canChoose
                    enabled: !vm.busy
                    glyph: "\uE1A2"  // user-plus
                    text: L10n.t.sharedTopicAddPeople
                    onClicked: vm.addPeople()
                }
                Note { visible: vm.canChoose; text: vm.emailNote }
            }

            // ---- outside the team
            ColumnLayout {
                Layout.fillWidth: true
                Layout.topMargin: 8
                spacing: 6
                Text {
                    text: L10n.t.teamShareOutsideSectionTitle
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                    font.weight: Font.Medium
                    color: ComponentTheme.text
                }
                Note { text: L10n.t.teamShareOutsideNotice; font.pixelSize: 13 }
                BusyIndicator {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 16
                    Layout.bottomMargin: 16
                    visible: vm.outsideStatus.length === 0
                    running: visible
                }
                OutlinedIconButton {
                    objectName: "outside-share-public-link"
                    Layout.topMargin: 6
                    visible: vm.outsideStatus === "available"
                    glyph: "\uE102"  // link
                    text: L10n.t.teamSharePublicLinkRow
                    onClicked: {
                        publicSheet.active = true
                        publicSheet.item.openFor("session", vm.firestoreId,
                                                 vm.title.length > 0 ? vm.title : L10n.t.untitledSession, true)
                    }
                }
                RowLayout {
                    objectName: "outsideShareMessage"
                    visible: vm.outsideStatus.length > 0 && vm.outsideStatus !== "available"
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    spacing: 8
                    Text {
                        Layout.alignment: Qt.AlignTop
                        text: vm.firestoreId.length === 0 ? "\uE3A2" : "\uE0F9"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 18
                        color: ComponentTheme.textSecondary
                    }
                    Note { text: vm.outsideStatus }
                }
            }
        }
    }
}

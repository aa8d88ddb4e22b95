import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// What the user shares and what is shared with them, in three tabs: a spinner until the lists are
// known, then each tab's rows or its empty state; a revoke is asked for, the screen confirms it.
Rectangle {
    id: section
    objectName: "shareManagementSection"
    required property ShareManagementModel shares
    // A sent invitation ("own") or a link ("link") the user asked to revoke.
    signal revokeRequested(string kind, string targetId)
    height: shareColumn.implicitHeight + 32
    radius: 12
    color: AppFrame.palette.roziCardColor
    border.color: AppFrame.palette.roziCardBorderColor
    Column {
        id: shareColumn
        x: 16; y: 16
        width: parent.width - 32
        spacing: 12
        Text {
            text: L10n.t.shareManagement
            textFormat: Text.PlainText
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: AppFrame.palette.roziTextColor
        }
        Text {
            width: parent.width
            wrapMode: Text.WordWrap
            text: "View and manage all your shared content. See what you've shared with others and what others have shared with you."
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: AppFrame.palette.roziTextSecondaryColor
        }
        Item {
            width: parent.width
            height: 40
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: AppFrame.palette.roziCardBorderColor
            }
            Row {
                anchors.fill: parent
                Repeater {
                    model: [L10n.t.myShares, L10n.t.sharedWithMe, L10n.t.shareLinks]
                    delegate: AbstractButton {
                        id: shareTab
                        required property string modelData
                        required property int index
                        readonly property bool selected: section.shares.tab === index
                        objectName: "shareTab_" + index
                        width: parent.width / 3
                        height: 40
                        Accessible.name: modelData
                        HoverHandler { cursorShape: Qt.PointingHandCursor }
                        onClicked: section.shares.tab = index
                        contentItem: Text {
                            text: shareTab.modelData
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            elide: Text.ElideRight
                            font.pixelSize: 13
                            font.weight: shareTab.selected ? Font.DemiBold : Font.Normal
                            color: shareTab.selected ? AppFrame.palette.roziTextColor : AppFrame.palette.roziTextSecondaryColor
                        }
                        background: Item {
                            Rectangle {
                                anchors.bottom: parent.bottom
                                width: parent.width
                                height: 2
                                color: shareTab.selected ? ComponentTheme.accent : "transparent"
                            }
                        }
                    }
                }
            }
        }
        OutsideShareRegistryNotice {
            objectName: "outsideShareNotice"
            width: parent.width
            shown: section.shares.policyNoticeTab && section.shares.outsideNoticeShown
            outsideSharingOff: section.shares.outsideSharingOff
        }
        BusyIndicator {
            objectName: "shareListsSpinner"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: !section.shares.ready
            running: visible
            width: 28
            height: 28
        }
        Column {
            objectName: "shareEmptyState"
            visible: section.shares.ready && section.shares.rows.length === 0
            width: parent.width
            topPadding: 8
            bottomPadding: 8
            spacing: 6
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: section.shares.tab === 2 ? "\uE102" : (section.shares.tab === 1 ? "\uE0F7" : "\uE156")
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 40
                color: AppFrame.palette.roziTextSecondaryColor
                opacity: 0.5
            }
            Text {
                objectName: "shareEmptyTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: section.shares.emptyTitle
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: AppFrame.palette.roziTextColor
            }
            Text {
                objectName: "shareEmptyText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: section.shares.emptyText
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: AppFrame.palette.roziTextSecondaryColor
            }
        }
        Repeater {
            model: section.shares.ready && section.shares.tab === 2 ? section.shares.rows : []
            delegate: ShareLinkCard {
                required property var modelData
                objectName: "shareLinkCard_" + modelData.id
                card: modelData
                width: shareColumn.width + 16
                x: -8
                onCopyRequested: section.shares.copyLink(modelData.id)
                onRevokeRequested: section.revokeRequested("link", modelData.id)
            }
        }
        Repeater {
            model: section.shares.ready && section.shares.tab !== 2 ? section.shares.rows : []
            delegate: Rectangle {
                id: shareRow
                required property var modelData
                objectName: "shareRow_" + modelData.id
                width: shareColumn.width
                height: 60
                radius: 10
                color: "transparent"
                border.color: AppFrame.palette.roziCardBorderColor
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 6
                    spacing: 10
                    Rectangle {
                        Layout.preferredWidth: 36
                        Layout.preferredHeight: 36
                        radius: 8
                        color: Qt.rgba(ComponentTheme.accent.r, ComponentTheme.accent.g, ComponentTheme.accent.b, 0.12)
                        Text {
                            anchors.centerIn: parent
                            text: shareRow.modelData.session ? "\uE55A" : "\uE0CC"
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 18
                            color: ComponentTheme.accent
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            text: shareRow.modelData.title
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 14
                            font.weight: Font.Medium
                            color: AppFrame.palette.roziTextColor
                        }
                        Text {
                            Layout.fillWidth: true
                            text: shareRow.modelData.subtitle + (shareRow.modelData.date.length > 0 ? " · " + shareRow.modelData.date : "")
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 12
                            color: AppFrame.palette.roziTextSecondaryColor
                        }
                    }
                    MiniIconButton {
                        objectName: "shareRevoke"
                        visible: shareRow.modelData.kind !== "received"
                        iconText: "\uE0B7"
                        tooltip: L10n.t.revokeAccess
                        onClicked: revokeMenu.popup()
                        Menu {
                            id: revokeMenu
                            MenuItem {
                                objectName: "shareRevokeMenuItem"
                                text: L10n.t.revokeAccess
                                onTriggered: section.revokeRequested("own", shareRow.modelData.id)
                                contentItem: Row {
                                    leftPadding: 4
                                    spacing: 8
                                    Text {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: "\uE18D"
                                        textFormat: Text.PlainText
                                        font.family: ComponentTheme.iconFontFamily
                                        font.pixelSize: 14
                                        color: ComponentTheme.errorRed
                                    }
                                    Text {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: L10n.t.revokeAccess
                                        textFormat: Text.PlainText
                                        font.pixelSize: 13
                                        color: ComponentTheme.errorRed
                                    }
                                }
                            }
                        }
                    }
                    Text {
                        objectName: "shareViewOnly"
                        visible: shareRow.modelData.kind === "received"
                        text: "\uE0BA"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 16
                        color: AppFrame.palette.roziIconColor
                        HoverHandler { id: viewOnlyHover }
                        ToolTip.visible: viewOnlyHover.hovered
                        ToolTip.text: L10n.t.viewOnlyAccess
                    }
                }
            }
        }
    }
}

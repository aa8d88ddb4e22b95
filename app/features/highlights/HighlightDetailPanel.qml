import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The full details of one highlight: its topic badge and session tag, share and delete (icon
// buttons beside the tag on wide layouts, text chips in a row of their own on phones), the title
// with its time, and the main idea, quote and analysis. Delete asks first; the owner deletes.
Flickable {
    id: root
    // The panel content of HighlightsScreenModel.detail.
    property var detail: ({})
    property bool wide: true
    property real bodySize: 14.5
    property real metaSize: 11.5
    signal shareRequested()
    signal deleteConfirmed()
    signal sessionTapped()
    signal topicTapped()

    contentHeight: content.implicitHeight + 40
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

    ColumnLayout {
        id: content
        x: 20
        y: 20
        width: root.width - 40
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            // The session's topic, when it is known.
            Rectangle {
                objectName: "highlightTopicBadge"
                visible: root.detail.hasTopic === true
                Layout.preferredHeight: 24
                Layout.preferredWidth: topicName.implicitWidth + 16
                radius: 12
                color: Qt.rgba(ComponentTheme.primary.r, ComponentTheme.primary.g, ComponentTheme.primary.b, 0.1)
                Text {
                    id: topicName
                    anchors.centerIn: parent
                    text: root.detail.topicName || ""
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: ComponentTheme.text
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: RoziStyle.clickCursor(true)
                    onClicked: root.topicTapped()
                }
            }
            // The session tag, leading to the session.
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 24
                Rectangle {
                    id: sessionTag
                    objectName: "highlightSessionTag"
                    height: 24
                    width: Math.min(parent.width, sessionRow.implicitWidth + 16)
                    radius: 6
                    color: "transparent"
                    border.width: 1
                    border.color: ComponentTheme.cardBorder
                    Row {
                        id: sessionRow
                        anchors.verticalCenter: parent.verticalCenter
                        x: 8
                        spacing: 5
                        Text {
                            text: root.detail.sessionHasAudio ? "\uE13C" : "\uE55A"
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 12
                            color: ComponentTheme.textSecondary
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            objectName: "highlightSessionTitle"
                            width: Math.min(implicitWidth, sessionTag.parent.width - 36)
                            text: root.detail.sessionTitle || ""
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.pixelSize: 12
                            color: ComponentTheme.textSecondary
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: RoziStyle.clickCursor(true)
                        onClicked: root.sessionTapped()
                    }
                }
            }
            MiniIconButton {
                objectName: "highlightShareButton"
                visible: root.wide
                iconText: "\uE155"
                tooltip: L10n.t.share
                onClicked: root.shareRequested()
            }
            MiniIconButton {
                objectName: "highlightDeleteButton"
                visible: root.wide
                iconText: "\uE18E"
                tooltip: L10n.t.delete
                onClicked: confirm.open()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                Layout.alignment: Qt.AlignTop
                text: "\uE412"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 18
                color: ComponentTheme.primary
            }
            Text {
                objectName: "highlightDetailTitle"
                Layout.fillWidth: true
                text: root.detail.title || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: 18
                font.weight: Font.DemiBold
                color: ComponentTheme.text
            }
            Row {
                visible: root.wide
                Layout.alignment: Qt.AlignTop
                spacing: 4
                Text {
                    text: "\uE087"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: root.metaSize
                    color: ComponentTheme.textSecondary
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    objectName: "highlightDetailTime"
                    text: root.detail.timeLabel || ""
                    textFormat: Text.PlainText
                    font.pixelSize: root.metaSize
                    color: ComponentTheme.textSecondary
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }

        // Phones: share and delete as chips, the time at the row's end.
        RowLayout {
            visible: !root.wide
            Layout.fillWidth: true
            spacing: 8
            HighlightActionChip {
                objectName: "highlightShareChip"
                iconText: "\uE155"
                label: L10n.t.share
                onClicked: root.shareRequested()
            }
            HighlightActionChip {
                objectName: "highlightDeleteChip"
                iconText: "\uE18E"
                label: L10n.t.delete
                destructive: true
                onClicked: confirm.open()
            }
            Item { Layout.fillWidth: true }
            Row {
                spacing: 4
                Text {
                    text: "\uE087"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: root.metaSize
                    color: ComponentTheme.textSecondary
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    objectName: "highlightDetailCompactTime"
                    text: root.detail.timeLabel || ""
                    textFormat: Text.PlainText
                    font.pixelSize: root.metaSize
                    color: ComponentTheme.textSecondary
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }

        HighlightSection {
            objectName: "highlightMainIdeaSection"
            Layout.fillWidth: true
            iconText: "\uE1C2"
            label: L10n.t.mainIdea
            text: root.detail.mainIdea || ""
            textSize: root.bodySize
        }
        HighlightSection {
            objectName: "highlightQuoteSection"
            Layout.fillWidth: true
            iconText: "\uE575"
            label: L10n.t.originalContext
            text: root.detail.quote || ""
            italic: true
            textSize: root.bodySize
        }
        HighlightSection {
            objectName: "highlightAnalysisSection"
            Layout.fillWidth: true
            iconText: "\uE412"
            label: L10n.t.analysis
            text: root.detail.insight || ""
            textSize: root.bodySize
        }
    }

    // Only "Delete" deletes; any other way out keeps the highlight.
    ResponsiveDialog {
        id: confirm
        objectName: "highlightDeleteDialog"
        parent: Overlay.overlay
        z: 10
        RoziModal {
            headline: L10n.t.deleteHighlight
            onDismissed: confirm.close()
            ColumnLayout {
                x: 24
                width: parent.width - 48
                spacing: 16
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: L10n.t.deleteHighlightConfirmation
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 16
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "highlightDeleteCancel"
                        flat: true
                        text: L10n.t.cancel
                        onClicked: confirm.close()
                    }
                    Button {
                        objectName: "highlightDeleteConfirm"
                        text: L10n.t.delete
                        palette.button: ComponentTheme.errorFill
                        palette.buttonText: "white"
                        onClicked: {
                            confirm.close()
                            root.deleteConfirmed()
                        }
                    }
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Rozi

// One highlight of a session as a card of its own (the topic details screen lists a session's
// highlights with it): the title, share and delete chips with the time, and the three sections.
// It changes nothing itself: share hands its text to the owner, delete asks the owner to confirm.
Rectangle {
    id: root
    // A row map of the highlight store's list model.
    property var highlight: ({})
    property real bodySize: 14.5
    property real metaSize: 11.5
    signal shareRequested(string text)
    signal deleteRequested()

    implicitHeight: column.implicitHeight + 32
    radius: 12
    color: ComponentTheme.card
    border.width: 1
    border.color: ComponentTheme.cardBorder

    HighlightCardContent {
        id: content
        highlight: root.highlight
    }

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: root.width - 32
        spacing: 12
        Text {
            objectName: "highlightCardTitle"
            Layout.fillWidth: true
            text: content.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: ComponentTheme.text
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            HighlightActionChip {
                objectName: "highlightCardShare"
                iconText: "\uE155"
                label: L10n.t.share
                onClicked: root.shareRequested(content.shareText)
            }
            HighlightActionChip {
                objectName: "highlightCardDelete"
                iconText: "\uE18E"
                label: L10n.t.delete
                destructive: true
                onClicked: root.deleteRequested()
            }
            Item { Layout.fillWidth: true }
            Rectangle {
                Layout.preferredHeight: 22
                Layout.preferredWidth: timeRow.implicitWidth + 14
                radius: 11
                color: Qt.rgba(ComponentTheme.primary.r, ComponentTheme.primary.g, ComponentTheme.primary.b, 0.1)
                Row {
                    id: timeRow
                    anchors.centerIn: parent
                    spacing: 4
                    Text {
                        text: "\uE087"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: root.metaSize
                        color: ComponentTheme.primary
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        objectName: "highlightCardTime"
                        text: content.timeLabel
                        textFormat: Text.PlainText
                        font.pixelSize: root.metaSize
                        color: ComponentTheme.primary
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
        }
        HighlightSection {
            Layout.fillWidth: true
            iconText: "\uE1C2"
            iconColor: ComponentTheme.primary
            label: L10n.t.mainIdea
            text: content.mainIdea
            textSize: root.bodySize
        }
        HighlightSection {
            Layout.fillWidth: true
            iconText: "\uE575"
            iconColor: ComponentTheme.primary
            label: L10n.t.originalContext
            text: content.quote
            italic: true
            textSize: root.bodySize
        }
        HighlightSection {
            Layout.fillWidth: true
            iconText: "\uE412"
            iconColor: ComponentTheme.primary
            label: L10n.t.analysis
            text: content.insight
            textSize: root.bodySize
        }
    }
}

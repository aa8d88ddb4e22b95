import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The selected highlight of the session's Highlights tab: its title, Copy and Delete with the time
// chip, and the main idea, original context (in italics) and analysis. Delete asks first. The
// sections and chips are the highlights feature's own.
Flickable {
    id: root
    objectName: "sessionHighlightDetailPanel"
    // The tab's SessionHighlightsModel.
    required property var model
    readonly property var detail: model ? model.detail : ({})
    readonly property bool hasSelection: model ? model.hasSelection : false
    // Copy or Delete was pressed (the narrow layout's sheet closes then).
    signal acted()

    contentHeight: hasSelection ? content.implicitHeight + 40 : height
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

    Text {
        objectName: "sessionHighlightSelectPrompt"
        visible: !root.hasSelection
        anchors.centerIn: parent
        width: Math.min(implicitWidth, root.width - 32)
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        text: L10n.t.selectHighlightToView
        textFormat: Text.PlainText
        font.pixelSize: 14
        color: ComponentTheme.textSecondary
    }

    ColumnLayout {
        id: content
        visible: root.hasSelection
        x: 20
        y: 20
        width: root.width - 40
        spacing: 16

        Text {
            objectName: "sessionHighlightDetailTitle"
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
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            HighlightActionChip {
                objectName: "sessionHighlightCopy"
                iconText: "\uE09E"
                label: L10n.t.copy
                onClicked: {
                    root.acted()
                    root.model.copySelected()
                }
            }
            HighlightActionChip {
                objectName: "sessionHighlightDelete"
                iconText: "\uE18E"
                label: L10n.t.delete
                destructive: true
                onClicked: {
                    root.acted()
                    confirm.show(L10n.t.deleteHighlight, L10n.t.deleteHighlightConfirmation, L10n.t.delete,
                                 () => root.model.deleteSelected())
                }
            }
            Item { Layout.fillWidth: true }
            SessionHighlightTimeChip {
                objectName: "sessionHighlightDetailTime"
                label: root.detail.timeLabel || ""
            }
        }
        HighlightSection {
            objectName: "sessionHighlightMainIdea"
            Layout.fillWidth: true
            iconText: "\uE1C2"
            iconColor: ComponentTheme.primary
            label: L10n.t.mainIdea
            text: root.detail.mainIdea || ""
        }
        HighlightSection {
            objectName: "sessionHighlightQuote"
            Layout.fillWidth: true
            iconText: "\uE575"
            iconColor: ComponentTheme.primary
            label: L10n.t.originalContext
            text: root.detail.quote || ""
            italic: true
        }
        HighlightSection {
            objectName: "sessionHighlightAnalysis"
            Layout.fillWidth: true
            iconText: "\uE412"
            iconColor: ComponentTheme.primary
            label: L10n.t.analysis
            text: root.detail.insight || ""
        }
    }

    // Only "Delete" deletes; any other way out keeps the highlight.
    LocalAiConfirmDialog {
        id: confirm
        objectName: "sessionHighlightDeleteDialog"
        parent: Overlay.overlay
        z: 10
    }
}

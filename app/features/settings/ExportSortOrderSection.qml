import QtQuick
import QtQuick.Layouts
import Rozi

// The export options' sort order: "Oldest first" and "Newest first" as two equal chips. Shows the
// export controller's order and sets it on a tap (tapping the selected chip sets it again).
ColumnLayout {
    id: root
    objectName: "exportSortOrderSection"
    // The export controller: `sortOrder` ("newestFirst" or "oldestFirst") and `setSortOrder(order)`.
    property var controller: null
    readonly property string order: controller ? controller.sortOrder : "newestFirst"
    spacing: 10
    Text {
        text: L10n.t.exportSortOrder
        textFormat: Text.PlainText
        font.pixelSize: 14
        font.weight: 600
        color: ComponentTheme.text
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Repeater {
            model: [
                { order: "oldestFirst", label: L10n.t.exportSortOldestFirst, icon: "\u2191" },
                { order: "newestFirst", label: L10n.t.exportSortNewestFirst, icon: "\u2193" }
            ]
            ExportSortOrderChip {
                required property var modelData
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                objectName: "exportSortChip-" + modelData.order
                label: modelData.label
                glyph: modelData.icon
                selected: root.order === modelData.order
                onTapped: if (root.controller) root.controller.setSortOrder(modelData.order)
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// One attached file: a kind icon, the name (at most two lines, its extension kept in sight), the
// detail line (type, pages, status or failure) and the retry and remove buttons. Stateless: the
// list that builds it hands over the row's texts and flags.
RowLayout {
    id: row
    // id, name, detail, isError, canRetry, canRemove, busy, kind.
    property var entry: ({})
    signal retryRequested()
    signal removeRequested()
    objectName: "attachment-file-row-" + (entry.id || "")
    spacing: 8

    readonly property string extension: {
        const name = String(entry.name || "")
        const dot = name.lastIndexOf(".")
        return dot > 0 && dot < name.length - 1 ? name.substring(dot) : ""
    }

    Text {
        textFormat: Text.PlainText
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 2
        text: entry.kind === "image" ? "\uE0F6" : entry.kind === "spreadsheet" ? "\uE157"
              : entry.kind === "presentation" ? "\uE4AE" : "\uE0CC"
        font.family: ComponentTheme.iconFontFamily
        font.pixelSize: 18
        color: ComponentTheme.textSecondary
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2
        Text {
            id: fullName
            Layout.fillWidth: true
            visible: !nameParts.visible
            text: entry.name || ""
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: Font.DemiBold
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            color: ComponentTheme.text
            Accessible.name: entry.name || ""
            ToolTip.visible: nameHover.hovered
            ToolTip.text: entry.name || ""
            HoverHandler { id: nameHover }
        }
        // A name too long for two lines: the stem is cut, the extension stays.
        RowLayout {
            id: nameParts
            Layout.fillWidth: true
            visible: row.extension.length > 0 && fullName.truncated
            spacing: 0
            Text {
                Layout.fillWidth: true
                text: String(entry.name || "").slice(0, -row.extension.length || undefined)
                textFormat: Text.PlainText
                font: fullName.font
                elide: Text.ElideRight
                color: ComponentTheme.text
            }
            Text {
                Layout.maximumWidth: nameParts.width * 0.6
                text: row.extension
                textFormat: Text.PlainText
                font: fullName.font
                elide: Text.ElideRight
                color: ComponentTheme.text
            }
        }
        Text {
            objectName: "attachment-detail-" + (entry.id || "")
            Layout.fillWidth: true
            visible: text.length > 0
            text: entry.detail || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: entry.isError ? ComponentTheme.errorRed : ComponentTheme.textSecondary
            ToolTip.visible: detailHover.hovered
            ToolTip.text: text
            HoverHandler { id: detailHover }
        }
    }
    MiniIconButton {
        objectName: "attachment-retry-" + (entry.id || "")
        visible: !!entry.canRetry
        enabled: !entry.busy
        width: 44
        height: 44
        iconText: "\uE145"
        tooltip: L10n.t.attachmentRetry
        onClicked: row.retryRequested()
    }
    MiniIconButton {
        objectName: "attachment-remove-" + (entry.id || "")
        visible: !!entry.canRemove
        enabled: !entry.busy
        width: 44
        height: 44
        iconText: "\uE18E"
        tooltip: L10n.t.attachmentRemoveFile
        onClicked: row.removeRequested()
    }
}

import QtQuick
import Rozi

// The note under the sessions list: teammates' shares cut to the most recent. Made by the list
// (TranscriptScreen's), which it reads through its parent, the list's content item.
Text {
    id: footer
    objectName: "teammateTruncatedFooter"
    readonly property var list: parent ? parent.parent : null
    readonly property real side: list ? list.side : 0
    x: footer.side
    width: (list ? list.width : 0) - 2 * footer.side
    height: text.length > 0 ? implicitHeight + 16 : 0
    topPadding: text.length > 0 ? 8 : 0
    visible: text.length > 0
    text: list && list.screen ? list.screen.teammateFooter : ""
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font.pixelSize: 12
    color: ComponentTheme.textSecondary
}

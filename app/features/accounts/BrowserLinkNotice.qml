import QtQuick
import QtQuick.Controls
import Rozi

// A browser sign-in whose page the browser did not open: the message, the page's address to select
// or copy (plain text), and a Copy button. Nothing while `link` is empty.
Rectangle {
    id: notice
    property string link
    property bool copied: false
    signal copyRequested()

    visible: link.length > 0
    implicitHeight: visible ? column.implicitHeight + 24 : 0
    radius: 8
    color: ComponentTheme.card
    border.width: 1
    border.color: ComponentTheme.errorRed
    Accessible.role: Accessible.AlertMessage
    Accessible.name: L10n.t.browserSignInNotOpened

    Column {
        id: column
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 8
        Text {
            objectName: "browserLinkMessage"
            width: parent.width
            wrapMode: Text.Wrap
            text: L10n.t.browserSignInNotOpened
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: ComponentTheme.text
        }
        TextEdit {
            objectName: "browserLinkText"
            width: parent.width
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            text: notice.link
            textFormat: TextEdit.PlainText
            font.pixelSize: 12
            color: ComponentTheme.textSecondary
            selectionColor: ComponentTheme.accent
        }
        AbstractButton {
            id: copy
            objectName: "browserLinkCopy"
            implicitWidth: copyText.implicitWidth + 24
            implicitHeight: 32
            text: notice.copied ? L10n.t.linkCopiedTitle : L10n.t.copyLink
            Accessible.name: text
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            background: Rectangle {
                radius: 6
                color: copy.hovered ? ComponentTheme.secondaryBackgroundHover : ComponentTheme.secondaryBackground
                border.width: copy.visualFocus ? 2 : 1
                border.color: copy.visualFocus ? ComponentTheme.focusAccent : ComponentTheme.secondaryBorder
            }
            contentItem: Text {
                id: copyText
                text: copy.text
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: 500
                color: ComponentTheme.secondaryForeground
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: notice.copyRequested()
        }
    }
}

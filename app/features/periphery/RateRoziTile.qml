import QtQuick
import QtQuick.Controls
import Rozi

// The review tile of the settings: "Review Rozi on G2" with its subtitle; a tap opens the review
// page. `g2` makes it the G2 tile, which names its destination.
ItemDelegate {
    id: root
    objectName: "rateRoziTile"
    property bool g2: false
    leftPadding: 12
    rightPadding: 12
    HoverHandler { cursorShape: RoziStyle.clickCursor(true) }
    Accessible.name: L10n.t.settingsReviewOnG2
    onClicked: SupportActions.openReviewPage(root.g2)
    contentItem: Row {
        spacing: 12
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "\uE575"
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 20
            color: ComponentTheme.icon
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: root.availableWidth - 20 - 16 - 24
            Text {
                width: parent.width
                text: L10n.t.settingsReviewOnG2
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 14
                color: ComponentTheme.text
            }
            Text {
                objectName: "g2Subtitle"
                width: parent.width
                text: L10n.t.settingsReviewOnG2Subtitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: ComponentTheme.textSecondary
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "\uE0B9"
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 16
            color: ComponentTheme.textSecondary
        }
    }
}

import QtQuick
import Rozi

// The organisation's sharing-policy notice above the user's shares and links: links shared by a
// member depend on the organisation's policy, and a second panel says when the organisation turned
// sharing outside the team off. Nothing for a personal account or without a team policy service.
Column {
    id: root
    property bool shown: false
    property bool outsideSharingOff: false

    visible: shown
    spacing: 12
    bottomPadding: shown ? 12 : 0

    Repeater {
        model: root.shown ? (root.outsideSharingOff ? [L10n.t.shareOutsideRegistryNotice, L10n.t.shareOutsideOrgOffLinksNotice]
                                                    : [L10n.t.shareOutsideRegistryNotice]) : []
        delegate: Rectangle {
            required property string modelData
            required property int index
            objectName: "outsideShareNoticePanel_" + index
            width: root.width
            height: panelText.implicitHeight + 20
            radius: 8
            color: ComponentTheme.surfaceContainerHighest
            border.width: 1
            border.color: AppFrame.palette.roziCardBorderColor
            Text {
                id: panelText
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                anchors.margins: 10
                text: parent.modelData
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 13
                color: AppFrame.palette.roziTextSecondaryColor
            }
        }
    }
}

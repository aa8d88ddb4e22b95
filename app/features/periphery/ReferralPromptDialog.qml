import QtQuick
import QtQuick.Controls
import Rozi

// The invitation to recommend Rozi: the mascot (still at 35/54 with reduced motion), the number of
// sessions, and "Tell a friend", which answers "shareTapped"; "Maybe later" answers "maybeLater".
Item {
    id: root
    objectName: "referralPromptDialog"
    property int sessionCount: 0
    property bool reduceMotion: false
    signal answered(string answer)
    implicitWidth: 440
    implicitHeight: column.implicitHeight + 48

    Column {
        id: column
        x: 24
        y: 24
        width: root.width - 48
        PromptMascot {
            anchors.horizontalCenter: parent.horizontalCenter
            still: root.reduceMotion
        }
        Item { width: 1; height: root.sessionCount > 0 ? 4 : 0 }
        PromptHeroStat {
            visible: root.sessionCount > 0
            anchors.horizontalCenter: parent.horizontalCenter
            value: root.sessionCount
            caption: L10n.m.get("referralPromptStatCaption", [root.sessionCount])
            reduceMotion: root.reduceMotion
            letterSpacingNumber: 0
            letterSpacingCaption: 0
        }
        Item { width: 1; height: 20 }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: L10n.t.referralPromptTitle
            textFormat: Text.PlainText
            font.pixelSize: 22
            font.weight: 600
            color: ComponentTheme.onSurface
        }
        Item { width: 1; height: 14 }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            lineHeight: 1.5
            text: L10n.t.referralPromptBody
            textFormat: Text.PlainText
            font.pixelSize: 15
            color: Qt.rgba(ComponentTheme.onSurface.r, ComponentTheme.onSurface.g, ComponentTheme.onSurface.b, 0.72)
        }
        Item { width: 1; height: 28 }
        RoziPrimaryButton {
            id: share
            objectName: "referralPromptShare"
            width: parent.width
            label: L10n.t.referralPromptShare
            onClicked: root.answered("shareTapped")
            // The label centred with the share icon after it.
            contentItem: Item {
                implicitHeight: shareRow.implicitHeight
                Row {
                    id: shareRow
                    anchors.centerIn: parent
                    spacing: 8
                    Text {
                        objectName: "referralPromptShareLabel"
                        text: share.label
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: 500
                        color: "#F2FFFFFF"
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        objectName: "referralPromptShareIcon"
                        text: "\uE155"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 22
                        color: "#F2FFFFFF"
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
        }
        Item { width: 1; height: 8 }
        Button {
            objectName: "referralPromptMaybeLater"
            anchors.horizontalCenter: parent.horizontalCenter
            flat: true
            text: L10n.t.referralPromptMaybeLater
            font.pixelSize: 13
            onClicked: root.answered("maybeLater")
        }
    }
}

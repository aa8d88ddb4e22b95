import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Asked before a person loses access to a team topic, or before the user leaves it. Only the red
// button answers yes (`confirmed` with the uid); Cancel and every other way out change nothing.
ResponsiveDialog {
    id: root
    objectName: "sharedTopicPersonConfirmation"
    property string uid
    property var texts: ({})
    signal confirmed(string uid)
    parent: Overlay.overlay
    z: 30

    function ask(uid, texts) {
        root.uid = uid
        root.texts = texts
        root.open()
    }

    RoziModal {
        headline: root.texts.title || ""
        onDismissed: root.close()
        ColumnLayout {
            x: 24
            width: parent.width - 48
            spacing: 16
            Text {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: root.texts.body || ""
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: ComponentTheme.textSecondary
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.bottomMargin: 16
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "shared-topic-person-cancel"
                    flat: true
                    text: L10n.t.cancel
                    onClicked: root.close()
                }
                Button {
                    id: confirm
                    objectName: "shared-topic-person-confirm"
                    implicitHeight: Math.max(44, implicitContentHeight + 16)
                    implicitWidth: Math.max(44, implicitContentWidth + 32)
                    text: root.texts.confirmLabel || ""
                    contentItem: Text {
                        text: confirm.text
                        textFormat: Text.PlainText
                        color: "white"
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle { radius: 8; color: ComponentTheme.errorFill; opacity: confirm.down ? 0.8 : 1 }
                    onClicked: {
                        const uid = root.uid
                        root.close()
                        root.confirmed(uid)
                    }
                }
            }
        }
    }
}

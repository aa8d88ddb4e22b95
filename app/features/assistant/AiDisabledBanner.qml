import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The notice shown while AI processing is not permitted; its button leads to the AI settings.
Item {
    id: root
    // Whether the AI processing choice has loaded, and whether it permits AI.
    property bool modeKnown: false
    property bool authorized: true
    signal openSettingsRequested()
    readonly property bool shown: modeKnown && !authorized
    visible: shown
    implicitHeight: shown ? box.implicitHeight : 0
    implicitWidth: box.implicitWidth

    Rectangle {
        id: box
        anchors.left: parent.left
        anchors.right: parent.right
        implicitHeight: row.implicitHeight + 16
        implicitWidth: row.implicitWidth + 32
        color: ComponentTheme.surfaceContainerHighest
        radius: 8
        border.width: 1
        border.color: Qt.rgba(ComponentTheme.primary.r, ComponentTheme.primary.g, ComponentTheme.primary.b, 0.3)
        RowLayout {
            id: row
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.topMargin: 8
            anchors.bottomMargin: 8
            spacing: 8
            Text { text: "\uE0F9"; font.family: ComponentTheme.iconFontFamily; font.pixelSize: 16; color: ComponentTheme.primary; textFormat: Text.PlainText }
            Text {
                Layout.fillWidth: true
                text: L10n.t.aiProcessingOffDescription
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: 500
                color: ComponentTheme.text
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
            }
            Button {
                objectName: "aiDisabledBannerAction"
                text: L10n.t.aiAnalysisDisabledBannerAction
                flat: true
                onClicked: root.openSettingsRequested()
            }
        }
    }
}

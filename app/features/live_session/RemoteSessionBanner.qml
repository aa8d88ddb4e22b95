import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Floats over the top of every screen while the user's session runs on another device and none
// runs here; it slides in and fades over 400 ms and can be closed for the session it shows.
Item {
    id: root
    objectName: "remoteSessionBanner"
    property RemoteSessionBannerState bannerState: RemoteSessionBannerState {}
    // Room kept free above the banner (the title-bar rail).
    property real topInset: 0
    readonly property bool shown: bannerState.shown
    property real progress: shown ? 1 : 0
    Behavior on progress { NumberAnimation { duration: 400; easing.type: Easing.OutCubic } }
    visible: progress > 0
    height: card.height
    y: topInset - (1 - progress) * card.height
    opacity: progress

    readonly property color toneColor: bannerState.tone === "error" ? ComponentTheme.errorRed
                                       : bannerState.tone === "tertiary" ? ComponentTheme.accent
                                       : ComponentTheme.primary
    readonly property var glyphs: ({
        "alert": "\uE193", "pauseCircle": "\uE07F", "sync": "\uE145", "phone": "\uE163",
        "tablet": "\uE17E", "computer": "\uE1CD", "android": "\uE163", "desktop": "\uE11D", "device": "\uE3A2"
    })

    Rectangle {
        id: card
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 12
        height: row.implicitHeight + 16
        radius: 12
        color: Qt.tint(ComponentTheme.surfaceContainerHighest, Qt.rgba(root.toneColor.r, root.toneColor.g, root.toneColor.b, 0.12))
        border.width: 1
        border.color: root.toneColor
        RowLayout {
            id: row
            anchors.fill: parent
            anchors.margins: 8
            spacing: 12
            Rectangle {
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                radius: 8
                color: root.toneColor
                Text {
                    anchors.centerIn: parent
                    text: root.glyphs[root.bannerState.icon] || ""
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 18
                    color: ComponentTheme.surfaceContainerHighest
                }
            }
            Text {
                objectName: "remoteSessionBannerText"
                Layout.fillWidth: true
                text: root.bannerState.text
                textFormat: Text.PlainText
                font.pixelSize: 16
                font.bold: true
                color: ComponentTheme.text
                elide: Text.ElideRight
            }
            ToolButton {
                objectName: "remoteSessionBannerClose"
                text: "\uE1B2"
                font.family: ComponentTheme.iconFontFamily
                palette.buttonText: ComponentTheme.onSurfaceVariant
                onClicked: root.bannerState.dismiss(root.bannerState.sessionId)
            }
        }
    }
}

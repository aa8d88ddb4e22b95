import QtQuick
import QtQuick.Layouts
import Rozi

// The amber banner across the top of the main window: an audio warning (clickable) or the remote
// warning text; nothing while both are empty.
Item {
    id: root
    // "" none, "veryLowInput", "inputStopped"
    property string audioWarning
    property string remoteText
    property real topPadding: 0
    property real railPad: 0
    // The page that holds the banner: while it is the topmost page a shown banner turns the
    // title-bar band amber (null: whenever shown).
    property QtObject bandRoute: null
    default property alias content: page.data
    signal audioActionRequested()

    readonly property string audioText: audioWarning === "veryLowInput" ? L10n.t.noAudioDetectedWarning
                                      : audioWarning === "inputStopped" ? L10n.t.audioInputStoppedWarning : ""
    readonly property bool isAudio: audioText.length > 0
    readonly property string message: isAudio ? audioText : remoteText
    readonly property bool shown: message.length > 0

    TitleBarBandColor {
        route: root.bandRoute
        color: root.shown ? "#FFA000" : null
    }

    Item {
        id: page
        anchors.fill: parent
        // Only the remote notice, which stays a while, moves the frame down; an audio warning comes
        // and goes with the sound, so it lies over the frame's top instead of shifting it.
        anchors.topMargin: root.remoteText.length > 0 ? root.topPadding + 40 : 0
    }
    Rectangle {
        id: banner
        objectName: "warningBanner"
        visible: root.shown
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: root.topPadding + 40
        color: "#FFA000"
        Accessible.role: root.isAudio ? Accessible.Button : Accessible.StaticText
        Accessible.name: root.message
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: root.railPad > 0 ? 88 : 16
            anchors.rightMargin: 16
            anchors.topMargin: root.topPadding + 5
            anchors.bottomMargin: 6
            spacing: 8
            // The microphone, with a low level at its foot while the input is faint, crossed out
            // once it stopped; the triangle for a remote notice.
            Item {
                implicitWidth: icon.implicitWidth + (lowLevel.visible ? lowLevel.width - 2 : 0)
                implicitHeight: icon.implicitHeight
                Text {
                    id: icon
                    objectName: "warningBannerIcon"
                    text: root.audioWarning === "veryLowInput" ? "\uE118" : root.isAudio ? "\uE119" : "\uE193"
                    font.family: ComponentTheme.iconFontFamily; font.pixelSize: 20; color: "white"; textFormat: Text.PlainText
                }
                Row {
                    id: lowLevel
                    objectName: "warningBannerLowLevel"
                    visible: root.audioWarning === "veryLowInput"
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 2
                    height: 6
                    spacing: 2
                    Repeater {
                        model: [3, 5, 3]
                        Rectangle { width: 2; height: modelData; radius: 1; anchors.bottom: parent.bottom; color: "white" }
                    }
                }
            }
            Text {
                Layout.fillWidth: true
                text: root.message
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 12
                font.weight: 600
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
            }
            Text {
                objectName: "warning-banner-audio-action-icon"
                visible: root.isAudio
                text: "\uE06F"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 20
                color: "white"
            }
        }
        MouseArea {
            anchors.fill: parent
            enabled: root.isAudio
            cursorShape: RoziStyle.clickCursor(root.isAudio)
            onClicked: root.audioActionRequested()
        }
    }
}

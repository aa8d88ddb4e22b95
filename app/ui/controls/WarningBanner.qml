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
        // A shown banner moves the page down by its own height, so it never covers the page's
        // top bar.
        anchors.topMargin: root.shown ? root.topPadding + 40 : 0
    }
    // The banner is made only while it shows: most windows never show one.
    Loader {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        active: root.shown
        sourceComponent: Component {
            Rectangle {
                objectName: "warningBanner"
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
                    // The crossed-out microphone for an audio warning; the triangle for a remote notice.
                    Text {
                        objectName: "warningBannerIcon"
                        text: root.isAudio ? "\uE119" : "\uE193"
                        font.family: ComponentTheme.iconFontFamily; font.pixelSize: 20; color: "white"; textFormat: Text.PlainText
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
    }
}

import QtQuick
import QtQuick.Controls
import Rozi

// One way to create an account: an icon square, the title and a chevron (a spinner while its
// sign-in runs). Takes taps only with an action and while not loading; shrinks a little while held.
AbstractButton {
    id: card
    property string title
    // A picture, or else a line-icon glyph.
    property url iconSource
    property string iconText
    property int iconSize: 24
    property color iconColor: ComponentTheme.text
    property bool hasAction: true
    property bool isLoading: false
    // Scale of the entrance, driven by the screen.
    property real entranceScale: 1.0

    readonly property color tint: ComponentTheme.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.05)
    property real pressScale: card.pressed && card.enabled ? 0.97 : 1.0
    Behavior on pressScale { NumberAnimation { duration: 100; easing.type: Easing.InOutQuad } }

    enabled: hasAction && !isLoading
    focusPolicy: Qt.StrongFocus
    scale: card.entranceScale * card.pressScale
    padding: 18
    implicitHeight: 48 + 2 * padding
    text: title
    Accessible.name: title
    HoverHandler { cursorShape: RoziStyle.clickCursor(card.enabled) }
    Keys.onReturnPressed: if (card.enabled) card.clicked()
    Keys.onEnterPressed: if (card.enabled) card.clicked()

    background: Rectangle {
        radius: 8
        color: Qt.rgba(ComponentTheme.card.r, ComponentTheme.card.g, ComponentTheme.card.b, card.activeFocus ? 0.95 : 0.55)
        border.width: 1
        border.color: ComponentTheme.divider
    }
    contentItem: Row {
        spacing: 16
        Rectangle {
            width: 48
            height: 48
            radius: 8
            color: card.tint
            anchors.verticalCenter: parent.verticalCenter
            Image {
                visible: card.iconSource.toString().length > 0
                anchors.centerIn: parent
                source: card.iconSource
                sourceSize.width: card.iconSize
                sourceSize.height: card.iconSize
                width: card.iconSize
                height: card.iconSize
            }
            Text {
                visible: card.iconSource.toString().length === 0
                anchors.centerIn: parent
                text: card.iconText
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: card.iconSize
                color: card.iconColor
            }
        }
        Text {
            width: card.availableWidth - 48 - 36 - 2 * parent.spacing + 8
            anchors.verticalCenter: parent.verticalCenter
            text: card.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: "HankenGrotesk"
            font.pixelSize: 17
            font.weight: 600
            color: card.isLoading ? ComponentTheme.textSecondary : ComponentTheme.text
        }
        Item {
            width: 36
            height: 36
            anchors.verticalCenter: parent.verticalCenter
            BusyIndicator {
                objectName: "signupMethodCardSpinner"
                visible: card.isLoading
                running: card.isLoading
                anchors.fill: parent
            }
            Rectangle {
                visible: !card.isLoading
                anchors.fill: parent
                radius: width / 2
                color: card.tint
                Text {
                    anchors.centerIn: parent
                    text: "\uE049"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 20
                    color: ComponentTheme.textSecondary
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// One language row of the language screens: flag, native name, and "Suggested for you" or the
// English name, with a chevron. Presses scale the card to 0.97.
AbstractButton {
    id: root
    objectName: "languageCard-" + code
    property string code
    property string nativeName
    property string englishName
    property string flagSource
    property bool isSuggested: false
    property bool autofocusCard: false
    signal chosen(string code)

    leftPadding: 10
    rightPadding: 10
    topPadding: 7
    bottomPadding: 7
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    focusPolicy: Qt.StrongFocus
    Component.onCompleted: if (autofocusCard) forceActiveFocus()
    onClicked: root.chosen(root.code)
    Keys.onReturnPressed: root.chosen(root.code)
    HoverHandler { cursorShape: RoziStyle.clickCursor(true) }
    scale: root.pressed ? 0.97 : 1.0
    Behavior on scale { NumberAnimation { duration: 100; easing.type: Easing.InOutQuad } }

    background: Rectangle {
        radius: 8
        border.width: 1
        border.color: ComponentTheme.divider
        color: Qt.rgba(ComponentTheme.card.r, ComponentTheme.card.g,
                       ComponentTheme.card.b, root.activeFocus ? 0.95 : 0.55)
    }
    contentItem: RowLayout {
        id: row
        spacing: 10
        Rectangle {
            Layout.preferredWidth: 30
            Layout.preferredHeight: 30
            radius: 8
            clip: true
            color: Qt.rgba(0.96, 0.52, 0.2, 0.12)
            Image {
                anchors.fill: parent
                visible: root.flagSource.length > 0
                source: root.flagSource
                fillMode: Image.PreserveAspectCrop
                sourceSize: Qt.size(60, 60)
            }
            Text {
                anchors.centerIn: parent
                visible: root.flagSource.length === 0
                text: root.code.split("-")[0].toUpperCase()
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.weight: 600
                color: ComponentTheme.accentText
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: root.nativeName
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 14
                font.weight: 600
                color: ComponentTheme.text
            }
            Text {
                Layout.fillWidth: true
                text: root.isSuggested ? L10n.t.languageSuggested : root.englishName
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 11
                font.weight: root.isSuggested ? 500 : 400
                color: root.isSuggested ? ComponentTheme.accentText : ComponentTheme.textSecondary
            }
        }
        Rectangle {
            Layout.preferredWidth: 25
            Layout.preferredHeight: 25
            radius: 12.5
            color: ComponentTheme.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.05)
            Text {
                anchors.centerIn: parent
                text: "\u203A"
                textFormat: Text.PlainText
                font.pixelSize: 15
                color: ComponentTheme.textSecondary
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Rozi

// A session a teammate shared, in the sessions list: the shared mark, title, details and its owner.
Rectangle {
    id: root
    property string title
    property string meta
    property string sharedBy
    property bool isOpen: false
    signal activated()
    objectName: "teammateRow"
    // A row like any session's: reached by Tab, pressed by Space or Enter, read as its title.
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: root.title
    Accessible.description: root.sharedBy
    Accessible.onPressAction: root.activated()
    Keys.onSpacePressed: event => { if (!event.isAutoRepeat) root.activated() }
    Keys.onReturnPressed: event => { if (!event.isAutoRepeat) root.activated() }
    Keys.onEnterPressed: event => { if (!event.isAutoRepeat) root.activated() }
    onActiveFocusChanged: if (activeFocus) RoziStyle.revealInView(root)
    implicitHeight: teammateColumn.implicitHeight + 24
    radius: 12
    color: root.isOpen ? ComponentTheme.accentFill : "transparent"
    border.width: root.activeFocus ? 2 : 1
    border.color: root.isOpen || root.activeFocus ? ComponentTheme.accent : ComponentTheme.cardBorder
    ColumnLayout {
        id: teammateColumn
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 12 }
        spacing: 4
        RowLayout {
            spacing: 10
            SharedIndicatorBadge {
                size: 20
                Text {
                    text: "\uE1A4"  // users
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 20
                    color: ComponentTheme.icon
                }
            }
            Text {
                objectName: "teammateRowTitle"
                Layout.fillWidth: true
                text: root.title
                textFormat: Text.PlainText
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                lineHeight: 1.4
                font.pixelSize: 15
                color: ComponentTheme.text
            }
        }
        Text {
            Layout.leftMargin: 30
            visible: text.length > 0
            text: root.meta
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: ComponentTheme.textSecondary
        }
        Text {
            objectName: "teammateRowSharedBy"
            Layout.leftMargin: 30
            text: root.sharedBy
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: ComponentTheme.textSecondary
        }
    }
    TapHandler { onTapped: root.activated() }
}

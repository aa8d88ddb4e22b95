import QtQuick
import Rozi

// One hit of the search: its title (and, for a session found outside its title, the excerpt on a
// second line); a tap opens it, and so do Space, Return or Enter once Tab has reached it.
Rectangle {
    id: root
    property string title
    property string subtitle
    property int titleLines: 1
    signal tapped()
    implicitHeight: texts.implicitHeight + 16
    height: implicitHeight
    color: hover.hovered || activeFocus ? (ComponentTheme.dark ? "#14FFFFFF" : "#0A000000") : "transparent"
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: root.tapped() }
    activeFocusOnTab: true
    Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) root.tapped() }
    Keys.onReturnPressed: (event) => { if (!event.isAutoRepeat) root.tapped() }
    Keys.onEnterPressed: (event) => { if (!event.isAutoRepeat) root.tapped() }
    // A reader hears each hit as an item of the results it opens, its excerpt after its title.
    Accessible.role: Accessible.ListItem
    Accessible.name: title
    Accessible.description: subtitle
    Accessible.focusable: true
    Accessible.onPressAction: root.tapped()
    FocusFrame { objectName: "searchItemFocusRing"; visible: root.activeFocus; anchors.margins: 2; radius: 6 }
    Column {
        id: texts
        anchors { left: parent.left; right: parent.right; leftMargin: 20; rightMargin: 20; verticalCenter: parent.verticalCenter }
        spacing: 2
        Text {
            objectName: "searchItemTitle"
            width: parent.width
            text: root.title
            textFormat: Text.PlainText
            wrapMode: root.titleLines > 1 ? Text.Wrap : Text.NoWrap
            maximumLineCount: root.titleLines
            elide: Text.ElideRight
            font.family: ComponentTheme.fontFamily
            font.pixelSize: 14
            color: ComponentTheme.text
        }
        Text {
            objectName: "searchItemExcerpt"
            visible: root.subtitle.length > 0
            width: parent.width
            text: root.subtitle
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            font.family: ComponentTheme.fontFamily
            font.pixelSize: 12
            color: ComponentTheme.textSecondary
        }
    }
}

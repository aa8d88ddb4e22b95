import QtQuick
import Rozi

// One section of the search's hits: its icon and upper-cased name, then its items; absent while it
// has none.
Column {
    id: root
    property string iconText
    property string label
    property var model: []
    property Component delegate
    visible: model.length > 0
    // A reader hears the section as a list of its hits under its name.
    Accessible.role: Accessible.List
    Accessible.name: label
    Row {
        leftPadding: 20
        topPadding: 8
        bottomPadding: 4
        spacing: 8
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.iconText
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 13
            color: ComponentTheme.onSurfaceVariant
        }
        Text {
            objectName: "searchSectionHeader"
            anchors.verticalCenter: parent.verticalCenter
            text: root.label.toUpperCase()
            textFormat: Text.PlainText
            font.family: ComponentTheme.fontFamily
            font.pixelSize: 11
            font.weight: Font.DemiBold
            font.letterSpacing: 0.6
            color: ComponentTheme.onSurfaceVariant
        }
    }
    Repeater {
        model: root.model
        delegate: root.delegate
    }
}

import QtQuick
import Rozi

// A small grey badge with a compact count ("1K", "99K+").
Rectangle {
    id: root
    property int count: 0
    property bool hasMore: false
    radius: 4
    color: ComponentTheme.dark ? "#424242" : "#EEEEEE"
    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 4
    Text {
        id: label
        objectName: "countBadgeText"
        anchors.centerIn: parent
        text: ComponentText.formatCompactCount(root.count, root.hasMore)
        textFormat: Text.PlainText
        font.pixelSize: 10
        color: ComponentTheme.onSurfaceVariant
    }
}

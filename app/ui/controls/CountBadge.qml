import QtQuick
import QtQuick.Layouts
import Rozi

// A small grey badge with a compact count ("1K", "99K+").
Rectangle {
    id: root
    property int count: 0
    property bool hasMore: false
    radius: 4
    color: ComponentTheme.dark ? "#424242" : "#EEEEEE"
    implicitWidth: label.implicitWidth + 12
    // Stated, so a row follows the badge as its text narrows ("0+" to "0"), also where a neighbour's
    // size is bound to the badge's width, and gives it its exact width rather than a rounded one.
    Layout.preferredWidth: implicitWidth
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

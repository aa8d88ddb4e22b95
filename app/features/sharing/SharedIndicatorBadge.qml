import QtQuick
import Rozi

// A small blue dot at the lower right of an icon: the item came from someone else.
Item {
    id: root
    default property alias child: holder.data
    property real size: 20
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Item { id: holder; anchors.fill: parent }
    Rectangle {
        objectName: "sharedIndicatorDot"
        width: 7
        height: 7
        radius: 3.5
        x: root.width - width
        y: root.height - height
        color: "#2F80ED"
        border.width: 1.5
        border.color: ComponentTheme.background
    }
}

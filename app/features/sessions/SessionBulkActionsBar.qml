// minimal: replaced by the actions branch
import QtQuick
import Rozi

// The bar under the sessions list while sessions are ticked: how many are selected.
Rectangle {
    id: root
    objectName: "sessionBulkActionsBar"
    property var screen: null
    implicitHeight: 56
    color: ComponentTheme.card
    Text {
        anchors.centerIn: parent
        text: root.screen ? String(root.screen.selectedSessionIds.length) : "0"
        font.pixelSize: 14
        color: ComponentTheme.text
    }
}

// minimal: replaced by the topbar branch
import QtQuick
import Rozi

// The sessions list's top bar: the page title with its session count.
Item {
    id: root
    objectName: "sessionsTopBar"
    property var screen: null
    signal mergeRequested()
    implicitHeight: 56
    Row {
        anchors { left: parent.left; leftMargin: 20; verticalCenter: parent.verticalCenter }
        spacing: 8
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: L10n.t.tabSessions
            font.pixelSize: 20
            font.weight: Font.DemiBold
            color: ComponentTheme.text
        }
        CountBadge {
            anchors.verticalCenter: parent.verticalCenter
            count: root.screen ? root.screen.sessionCount : 0
            hasMore: root.screen ? root.screen.sessionCountIsLowerBound : false
        }
    }
}

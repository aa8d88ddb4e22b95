import QtQuick
import QtQuick.Controls
import Rozi

// The scrolling list of one sidebar section: fixed-height rows built on demand, its own scroll
// position shared with its scrollbar, and an optional fade over its bottom edge.
Item {
    id: root
    property bool showBottomFade: false
    property real rowHeight: 40
    property int rowCount: 0
    // Builds one row; the row declares `required property int index`.
    property Component rowDelegate
    readonly property alias list: list

    ListView {
        id: list
        objectName: "sectionListView"
        anchors.fill: parent
        clip: true
        model: root.rowCount
        topMargin: 4
        bottomMargin: 16
        delegate: Item {
            id: row
            required property int index
            width: ListView.view ? ListView.view.width : 0
            height: root.rowHeight
            Component.onCompleted: {
                if (!root.rowDelegate) return
                const built = root.rowDelegate.createObject(row, { index: row.index })
                if (built) built.anchors.fill = row
            }
        }
        ScrollBar.vertical: ScrollBar { }
    }

    Rectangle {
        objectName: "sectionListBottomFade"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 22
        visible: root.showBottomFade
        enabled: false
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(ComponentTheme.background.r, ComponentTheme.background.g, ComponentTheme.background.b, 0) }
            GradientStop { position: 1; color: ComponentTheme.background }
        }
    }
}

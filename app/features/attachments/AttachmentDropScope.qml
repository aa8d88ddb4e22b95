import QtQuick
import Rozi

// An area that takes file drops itself (a context's files): while it is on screen the window
// leaves every drop to it; while files are dragged over it, an overlay invites the drop. It counts
// as on screen while it is visible, so a scope inside a closed dialog or a hidden page leaves the
// window's drops alone.
DropArea {
    id: scope
    // Receives the dropped local paths, in drop order.
    signal pathsDropped(var paths)
    property bool dragging: false
    property bool _counted: false
    default property alias content: holder.data

    function _follow() {
        const shown = scope.visible && !_ending
        if (shown === _counted) return
        _counted = shown
        if (shown) AttachmentDropScopes.shown()
        else AttachmentDropScopes.removed()
    }
    property bool _ending: false
    Component.onCompleted: _follow()
    onVisibleChanged: _follow()
    Component.onDestruction: {
        _ending = true
        _follow()
    }

    onEntered: drag => { scope.dragging = true }
    onExited: scope.dragging = false
    onDropped: drop => {
        scope.dragging = false
        drop.accept()
        scope.pathsDropped(AttachmentDropScopes.localPaths(drop.urls))
    }

    Item {
        id: holder
        anchors.fill: parent
    }
    Rectangle {
        objectName: "context-drop-overlay"
        anchors.fill: parent
        visible: scope.dragging
        radius: 12
        color: Qt.rgba(ComponentTheme.surface.r, ComponentTheme.surface.g, ComponentTheme.surface.b, 0.94)
        border.width: 1.5
        border.color: ComponentTheme.primary
        Text {
            anchors.centerIn: parent
            width: parent.width - 32
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: L10n.t.contextDropFilesHere
            textFormat: Text.PlainText
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: ComponentTheme.text
        }
    }
}

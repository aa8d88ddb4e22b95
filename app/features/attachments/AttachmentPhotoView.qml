import QtQuick
import QtQuick.Controls
import Rozi

// One photo attachment from its stored copy: a 240-high preview fitted without cropping, and on a
// tap the photo over the whole window, zoomable from 1x to 5x. A file that cannot be read shows
// nothing.
AbstractButton {
    id: view
    objectName: "attachment-photo-view"
    property string path: ""
    property string displayName: ""
    readonly property real minZoom: 1
    readonly property real maxZoom: 5
    readonly property alias fullScreen: fullView
    implicitHeight: 240
    padding: 0
    Accessible.role: Accessible.Button
    Accessible.name: displayName
    onClicked: {
        photo.refresh()
        fullView.open()
    }

    AttachmentPhotoSource {
        id: photo
        path: view.path
    }

    background: Rectangle {
        radius: 8
        color: ComponentTheme.surface
        border.width: 1
        border.color: ComponentTheme.divider
    }
    contentItem: Item {
        clip: true
        Image {
            objectName: "attachment-photo-preview"
            anchors.fill: parent
            anchors.margins: 1
            source: photo.url
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            cache: false
            sourceSize.height: 480
            Accessible.ignored: true
        }
    }

    Popup {
        id: fullView
        objectName: "attachment-photo-full"
        parent: Overlay.overlay
        x: 0
        y: 0
        width: parent ? parent.width : 0
        height: parent ? parent.height : 0
        modal: true
        padding: 0
        margins: 0
        enter: null
        exit: null
        property real zoom: 1
        // Zooms between 1x and 5x about the middle of what is in view.
        function setZoom(value) {
            const centreX = (viewer.contentX + viewer.width / 2) / Math.max(1, viewer.contentWidth)
            const centreY = (viewer.contentY + viewer.height / 2) / Math.max(1, viewer.contentHeight)
            zoom = Math.max(view.minZoom, Math.min(view.maxZoom, value))
            viewer.contentX = Math.max(0, Math.min(centreX * viewer.contentWidth - viewer.width / 2, viewer.contentWidth - viewer.width))
            viewer.contentY = Math.max(0, Math.min(centreY * viewer.contentHeight - viewer.height / 2, viewer.contentHeight - viewer.height))
        }
        onOpened: zoom = 1
        background: Rectangle { color: Qt.rgba(0, 0, 0, 0.5) }
        contentItem: Item {
            Rectangle {
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 760)
                height: parent.height - 48
                radius: 12
                color: ComponentTheme.surface
                RoziModal {
                    id: modal
                    size: RoziModalSize.large
                    width: parent.width
                    headline: view.displayName
                    onDismissed: fullView.close()
                    Flickable {
                        id: viewer
                        objectName: "attachment-photo-viewer"
                        width: parent ? parent.width : 0
                        height: Math.max(0, fullView.height - 48 - 72)
                        clip: true
                        contentWidth: width * fullView.zoom
                        contentHeight: height * fullView.zoom
                        boundsBehavior: Flickable.StopAtBounds
                        Image {
                            objectName: "attachment-photo-full-image"
                            width: viewer.contentWidth
                            height: viewer.contentHeight
                            source: fullView.visible ? photo.url : ""
                            fillMode: Image.PreserveAspectFit
                            asynchronous: true
                            cache: false
                            Accessible.name: view.displayName
                        }
                        PinchHandler {
                            target: null
                            property real startZoom: 1
                            onActiveChanged: if (active) startZoom = fullView.zoom
                            onActiveScaleChanged: fullView.setZoom(startZoom * activeScale)
                        }
                        WheelHandler {
                            acceptedModifiers: Qt.ControlModifier
                            onWheel: event => fullView.setZoom(fullView.zoom * (event.angleDelta.y > 0 ? 1.25 : 0.8))
                        }
                    }
                }
            }
        }
    }
}

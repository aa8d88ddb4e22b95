import QtQuick
import QtQuick.Controls
import Rozi

// Stands in for the session details screen of the selected session until that screen is built:
// the labelled stand-in with the session's recap (the live view while the session is the one
// running on this device) and its upload offer, and a close button that clears the selection.
Rectangle {
    id: root
    objectName: "sessionDetailsStandIn"
    // The TranscriptScreen controller.
    property var screen: null
    // Whether the selected session runs on this device (its live view shows).
    readonly property bool live: screen ? screen.selectedIsLive : false
    property bool showsClose: true
    color: ComponentTheme.background

    StandInPage {
        id: label
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 160
        visible: !root.live
        title: L10n.t.details
        iconText: "\uE0CC"
    }
    ToolbarIconButton {
        objectName: "sessionDetailsClose"
        visible: root.showsClose
        z: 2
        anchors { right: parent.right; top: parent.top; margins: 12 }
        iconText: "\uE1B2"
        tooltip: L10n.t.close
        onClicked: if (root.screen) root.screen.closeSelection()
    }
    // The selected session's upload offer and its recap, built after the first frame.
    DeferredLoader {
        id: sessionCloudUploadLoader
        objectName: "sessionCloudUploadLoader"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 24 }
        sourceComponent: Component { SessionCloudUploadSection { followsSelectedSession: true } }
    }
    // The live session shows its live view: the automatic suggestions and the highlight button.
    DeferredLoader {
        id: liveSessionStandInLoader
        objectName: "liveSessionStandInLoader"
        needed: root.live
        visible: root.live
        anchors.fill: parent
        sourceComponent: Component {
            Rectangle {
                color: ComponentTheme.background
                LiveSuggestionsStandIn { objectName: "liveSessionStandIn"; anchors.fill: parent }
            }
        }
    }
    DeferredLoader {
        objectName: "sessionRecapStandInLoader"
        visible: !root.live
        anchors {
            left: parent.left; right: parent.right; top: label.bottom; margins: 24
            bottom: sessionCloudUploadLoader.item && sessionCloudUploadLoader.item.visible
                    ? sessionCloudUploadLoader.top : parent.bottom
            bottomMargin: 24
        }
        sourceComponent: Component { SessionRecapStandIn {} }
    }
}

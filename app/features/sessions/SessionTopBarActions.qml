import QtQuick
import QtQuick.Controls
import Rozi

// What the entries of both top bars' menus do, shared by the two bars: multi-select through the
// screen, clearing a pause through the list actions, the transcript import dialog here, the rest
// handed out through the bar's signals. A new filter leaves multi-select mode.
Item {
    id: root
    property var screen: null
    // The bar whose signals carry the requests the screen and the main window handle.
    property Item bar: null
    // The bar's model, whose sessionFilterChanged says the store took a new filter.
    property var filterSource: null
    // The screen's transcript import (an object with start()), which outlives the bar: the bars are
    // made anew when the screen's layout changes. None: the bar keeps its own.
    property var transcriptImportHost: null
    objectName: "sessionTopBarActions"
    visible: false

    function toggleMultiSelect() {
        if (!root.screen) return
        if (root.screen.isMultiSelectMode) root.screen.exitMultiSelect()
        else root.screen.enterMultiSelect("")
    }

    function run(value) {
        if (value === "multi_select") toggleMultiSelect()
        else if (value === "merge") root.bar.mergeRequested()
        else if (value === "refresh") root.bar.refreshRequested()
        else if (value === "clear_pause") SessionListActions.clearPausedSession()
        else if (value === "import_transcript") (root.transcriptImportHost ? root.transcriptImportHost : transcriptImport.ensure()).start()
        else root.bar.mediaImportRequested(value)
    }

    Connections {
        target: root.filterSource
        function onSessionFilterChanged() { if (root.screen && root.screen.isMultiSelectMode) root.screen.exitMultiSelect() }
    }

    // The bar's own transcript import, built only when asked for without the screen's.
    Loader {
        id: transcriptImport
        active: false
        sourceComponent: Component { TranscriptImportDialog { parent: Overlay.overlay } }
        function ensure() {
            active = true
            return item
        }
    }
}

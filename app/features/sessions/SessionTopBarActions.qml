import QtQuick
import QtQuick.Controls
import Rozi

// What the entries of both top bars' menus do, shared by the two bars: multi-select through the
// screen, the transcript import dialog here, everything else handed out through the bar's signals.
Item {
    id: root
    property var screen: null
    // The bar whose signals carry the requests the screen and the main window handle.
    property Item bar: null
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
        else if (value === "clear_pause") root.bar.clearPauseRequested()
        else if (value === "import_transcript") transcriptImport.ensure().start()
        else root.bar.mediaImportRequested(value)
    }

    DeferredLoader {
        id: transcriptImport
        sourceComponent: Component { TranscriptImportDialog { parent: Overlay.overlay } }
    }
}

import QtQuick
import Rozi

// A part of a page that nobody sees at first (a closed dialog, a hidden page): built in the
// background once the page's window has shown a frame, so that frame does not wait for it, or at
// once when it is asked for earlier (ensure(), or `needed`).
Loader {
    id: loader
    // True while the part must exist now (a hidden page about to show).
    property bool needed: false
    active: false
    asynchronous: true

    // The built object; a build not yet begun or still under way completes first.
    function ensure() {
        if (!active || status === Loader.Loading) {
            asynchronous = false
            active = true
        }
        return item
    }

    onNeededChanged: if (needed) ensure()
    // The window's next frame turns it on (one watch for all of a window's loaders).
    Component.onCompleted: if (needed) ensure(); else DeferredBuilds.afterNextFrame(loader)
}

import QtQuick
import Rozi

// An area whose text fields paste a clipboard image as a photo: an add-photo button inside it
// registers itself as the handler, and a field calls `keyPressed(event)` from its key handler.
// Without a handler, or when the handler takes nothing (no image, busy, inactive), the field
// pastes text as usual.
Item {
    id: region
    readonly property bool photoPasteRegion: true
    // The registered paste handler: a function answering whether it took the paste.
    property var handler: null
    implicitWidth: childrenRect.width
    implicitHeight: childrenRect.height

    function keyPressed(event) {
        if (!event.matches(StandardKey.Paste)) return
        if (typeof region.handler === "function" && region.handler() === true) event.accepted = true
    }
}

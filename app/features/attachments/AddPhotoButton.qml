import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Rozi

// Adds photos (and in files mode documents) to one session: a tap opens the file picker, the
// paste shortcut of a text field inside a PhotoPasteRegion pastes a clipboard image as a photo.
// Busy, it shows a spinner; the colour says whether it is active.
AbstractButton {
    id: button
    objectName: "add-photo-button"
    property alias sessionId: buttonModel.sessionId
    property alias ownerUid: buttonModel.ownerUid
    // The host allows adding now.
    property bool allowed: true
    property alias filesMode: buttonModel.filesMode
    // An icon-only button instead of the bordered circle.
    property bool compact: false
    property alias keepWhenUnmounted: buttonModel.keepWhenUnmounted
    property string tooltipText: buttonModel.tooltip
    // Called as an add starts; may answer a function of one added item's name for this add.
    property var addStartedHook: null
    property var admissionHook: null
    property var outcomeHook: null
    // Shows the session's files: offered as "View" in the summary of an add that added something.
    property var viewFilesHook: null
    readonly property alias buttonModel: buttonModel
    readonly property bool active: buttonModel.active
    property var _onAdded: null
    property Item _region: null

    // The paste handler a PhotoPasteRegion calls: true when an image is being added (no text).
    function pasteImage() { return buttonModel.pasteImage() }

    function _findRegion() {
        for (let item = button.parent; item; item = item.parent)
            if (item.photoPasteRegion === true) return item
        return null
    }
    function _register() {
        const region = _findRegion()
        if (region === _region) return
        if (_region && _region.handler === button.pasteImage) _region.handler = null
        _region = region
        if (_region) _region.handler = button.pasteImage
    }
    Component.onCompleted: _register()
    onParentChanged: _register()
    Component.onDestruction: if (_region && _region.handler === button.pasteImage) _region.handler = null

    implicitWidth: 44
    implicitHeight: 44
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Button
    // Named by what it does; the tooltip (a hint or why the last add stopped) is read after it.
    Accessible.name: filesMode ? L10n.t.sessionFilesAdd : L10n.t.addPhoto
    Accessible.description: tooltipText
    ToolTip.visible: hovered && tooltipText.length > 0
    ToolTip.delay: 400
    ToolTip.text: tooltipText
    HoverHandler { cursorShape: RoziStyle.clickCursor(button.active) }
    onClicked: if (buttonModel.active) buttonModel.add()

    AddPhotoButtonModel {
        id: buttonModel
        objectName: button.objectName + "-model"
        allowed: button.allowed
        offersView: typeof button.viewFilesHook === "function"
        onViewFilesRequested: if (typeof button.viewFilesHook === "function") button.viewFilesHook()
        onPickRequested: picker.open()
        onAddStarted: button._onAdded = button.addStartedHook ? button.addStartedHook() : null
        onItemAdded: name => { if (typeof button._onAdded === "function") button._onAdded(name) }
        onAdmissionAnswered: admission => { if (button.admissionHook) button.admissionHook(admission) }
        onOutcomeAnswered: outcome => { if (button.outcomeHook) button.outcomeHook(outcome) }
    }

    FileDialog {
        id: picker
        objectName: "add-photo-picker"
        title: buttonModel.tooltip
        currentFolder: PickerFolders.documents()
        fileMode: FileDialog.OpenFiles
        nameFilters: buttonModel.nameFilters
        onAccepted: buttonModel.picked(selectedFiles)
        onRejected: buttonModel.pickCancelled()
    }

    background: Item {
        Rectangle {
            anchors.centerIn: parent
            width: 40
            height: 40
            radius: 20
            color: (button.hovered || button.visualFocus) && button.active
                   ? (ComponentTheme.dark ? "#14FFFFFF" : "#0D000000") : "transparent"
            border.width: button.compact ? 0 : 1
            border.color: ComponentTheme.divider
        }
    }
    contentItem: Item {
        Text {
            anchors.centerIn: parent
            visible: !buttonModel.busy
            text: button.filesMode ? "\uE13D" : "\uE19E"  // plus, upload
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 18
            color: button.active ? ComponentTheme.text
                                 : Qt.rgba(ComponentTheme.text.r, ComponentTheme.text.g, ComponentTheme.text.b, 0.38)
        }
        BusyIndicator {
            objectName: "add-photo-busy"
            anchors.centerIn: parent
            visible: buttonModel.busy
            running: visible
            width: 20
            height: 20
        }
    }
}

import QtQuick
import Rozi

// The add-photo button beside a session: shown only for the signed-in user's own session that is
// not deleted here, its tooltip saying why the last add could not go on.
Item {
    id: control
    property alias sessionId: controlModel.sessionId
    property alias ownerUid: controlModel.ownerUid
    property alias syncHint: controlModel.syncHint
    property alias filesMode: controlModel.filesMode
    property var addStartedHook: null
    property var outcomeHook: null
    property var viewFilesHook: null
    readonly property bool available: controlModel.available
    readonly property alias button: addButton
    visible: controlModel.available
    implicitWidth: 44
    implicitHeight: 44

    SessionPhotoControlModel {
        id: controlModel
    }

    AddPhotoButton {
        id: addButton
        objectName: control.objectName.length > 0 ? control.objectName + "-button" : "add-photo-button"
        anchors.fill: parent
        visible: controlModel.available
        sessionId: controlModel.available ? controlModel.sessionId : ""
        ownerUid: controlModel.ownerUid
        filesMode: controlModel.filesMode
        compact: true
        keepWhenUnmounted: true
        tooltipText: controlModel.tooltip
        addStartedHook: control.addStartedHook
        outcomeHook: control.outcomeHook
        viewFilesHook: control.viewFilesHook
        admissionHook: admission => controlModel.admitted(admission)
    }
}

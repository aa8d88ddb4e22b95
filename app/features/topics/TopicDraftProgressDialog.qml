import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// "Drafting your topic…" while the language model drafts a topic from a session. The draft's end
// closes it; Cancel, the close button or a click outside close it at once and drop the draft.
ResponsiveDialog {
    id: root
    objectName: "topicDraftProgressDialog"
    property int request: -1
    // Set while the draft itself closes the dialog (no cancel is reported then).
    property bool closingForDraft: false
    parent: Overlay.overlay
    z: 10

    // A window that goes away (sign-out) drops its draft.
    Component.onDestruction: if (root.request >= 0) TopicDraftProgressHost.cancel(root.request)

    // Opens for the draft `request` (TopicDraftProgressHost's request).
    function show(request) {
        root.request = request
        root.closingForDraft = false
        root.open()
    }

    Connections {
        target: TopicDraftProgressHost
        function onRequested(request) { root.show(request) }
        function onCloseRequested(request) {
            if (request !== root.request) return
            root.closingForDraft = true
            root.close()
        }
    }
    onClosed: {
        const request = root.request
        root.request = -1
        if (request >= 0 && !root.closingForDraft) TopicDraftProgressHost.cancel(request)
        root.closingForDraft = false
    }

    RoziModal {
        headline: L10n.t.topicDraftProgressTitle
        onDismissed: root.close()
        ColumnLayout {
            x: 24
            width: parent.width - 48
            spacing: 16
            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                running: root.visible
            }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: L10n.t.topicDraftProgressDescription
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: ComponentTheme.textSecondary
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.bottomMargin: 16
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "topic-draft-cancel"
                    flat: true
                    text: L10n.t.cancel
                    onClicked: root.close()
                }
            }
        }
    }
}

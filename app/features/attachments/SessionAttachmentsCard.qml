import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The session's files and photos in the notes tab: a header with the count, what is still being
// read and what could not be read, the add control (files and photos, picked or pasted), and the
// collapsible list of rows with retry and remove, a photo stored here with its preview. It shows
// nothing without a cloud id, and nothing before the first load ends.
Rectangle {
    id: card
    objectName: "session-attachments-card"
    property string sessionId: ""
    property string ownerUserId: ""
    property bool canEdit: true
    // The session is not live here / is live somewhere: live elsewhere gives the sync hint.
    property bool notLiveHere: true
    property bool isLive: false
    property int openRequest: 0
    property real maxListHeight: 240
    property bool expanded: openRequest > 0

    function openFiles() { expanded = true }
    function collapseFiles() { expanded = false }
    // Files pasted into the notes: false when the card cannot take them (the text is pasted then).
    function addPastedFiles(paths) { return cardModel.addPastedFiles(paths) }
    // An image pasted into the notes: false when the clipboard holds none (the text is pasted then).
    function pasteImage() { return cardModel.pasteImage() }
    // The names of the pasted files that were added.
    signal pastedFilesAdded(var names)
    // "View" was chosen in the summary of a paste.
    signal viewFilesRequested()
    // The notes' hook: called as the user starts adding files through the add button, it answers a
    // function of one added file's name (its reference in the notes), or null.
    property var notesHook: null
    // What the add control calls as an add starts: the notes' hook, the list opened, and the
    // reference function for the names added (or null).
    function addStarted() {
        const reference = card.notesHook ? card.notesHook() : null
        openFiles()
        return reference
    }
    onOpenRequestChanged: if (openRequest > 0) openFiles()

    readonly property bool shown: cardModel.loaded && sessionId.length > 0
                                  && (cardModel.loadFailed || cardModel.rows.length > 0 || cardModel.canAdd)
    visible: shown
    implicitHeight: shown ? column.implicitHeight + 2 : 0
    radius: 12
    color: ComponentTheme.surface
    border.width: 1
    border.color: ComponentTheme.divider

    SessionAttachmentsCardModel {
        id: cardModel
        objectName: "session-attachments-model"
        sessionId: card.sessionId
        ownerUserId: card.ownerUserId
        canEdit: card.canEdit
        onViewFilesRequested: card.viewFilesRequested()
        // Only a paste reports its names here; the add control hands the picked files' names to
        // the reference function addStarted() answered.
        onFilesAdded: (names, pasted) => { if (pasted) card.pastedFilesAdded(names) }
    }

    ResponsiveDialog {
        id: confirm
        objectName: "attachment-remove-dialog"
        property string attachmentId: ""
        property bool photo: false
        parent: Overlay.overlay
        RoziModal {
            headline: confirm.photo ? L10n.t.attachmentRemoveConfirmTitle : L10n.t.attachmentRemoveFileConfirmTitle
            onDismissed: confirm.close()
            ColumnLayout {
                x: 24
                width: parent.width - 48
                spacing: 16
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: confirm.photo ? L10n.t.attachmentRemoveConfirmBody : L10n.t.attachmentRemoveFileConfirmBody
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 16
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "attachment-remove-cancel"
                        flat: true
                        text: L10n.t.cancel
                        onClicked: confirm.close()
                    }
                    Button {
                        id: confirmButton
                        objectName: "attachment-remove-confirm"
                        text: confirm.photo ? L10n.t.attachmentRemove : L10n.t.attachmentRemoveFile
                        palette.buttonText: "white"
                        background: Rectangle {
                            radius: 8
                            color: ComponentTheme.errorFill
                            opacity: confirmButton.down ? 0.85 : 1
                        }
                        onClicked: {
                            confirm.close()
                            cardModel.remove(confirm.attachmentId)
                        }
                    }
                }
            }
        }
    }

    ColumnLayout {
        id: column
        x: 1
        y: 1
        width: parent.width - 2
        spacing: 0

        RowLayout {
            objectName: "session-files-header"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 4
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            spacing: 8

            Text {
                text: "\uE0D7"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 16
                color: ComponentTheme.textSecondary
            }
            AbstractButton {
                id: title
                objectName: "session-files-title"
                Layout.fillWidth: true
                implicitHeight: 44
                Accessible.role: Accessible.Button
                // The title's words without its markup: a reader speaks names as they are.
                Accessible.name: {
                    var parts = [L10n.t.sessionFilesTitle, String(cardModel.rows.length)]
                    if (cardModel.indexingCount > 0) parts.push(L10n.m.get("sessionFilesStatusIndexing", [cardModel.indexingCount]))
                    if (cardModel.failedCount > 0) parts.push(L10n.m.get("sessionFilesStatusFailed", [cardModel.failedCount]))
                    return parts.join(" · ")
                }
                onClicked: card.expanded ? card.collapseFiles() : card.openFiles()
                contentItem: Text {
                    id: titleText
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    textFormat: Text.StyledText
                    font.pixelSize: 15
                    color: ComponentTheme.text
                    text: {
                        var parts = ["<b>" + L10n.t.sessionFilesTitle + "</b>", String(cardModel.rows.length)]
                        if (cardModel.indexingCount > 0) parts.push(L10n.m.get("sessionFilesStatusIndexing", [cardModel.indexingCount]))
                        if (cardModel.failedCount > 0)
                            parts.push("<font color=\"" + ComponentTheme.errorRed + "\">"
                                       + L10n.m.get("sessionFilesStatusFailed", [cardModel.failedCount]) + "</font>")
                        return parts.join(" · ")
                    }
                }
            }
            BusyIndicator {
                visible: cardModel.adding
                running: visible
                implicitWidth: 20
                implicitHeight: 20
            }
            SessionPhotoControl {
                objectName: "session-files-add"
                visible: cardModel.canAdd && available
                sessionId: card.sessionId
                ownerUid: card.ownerUserId
                filesMode: true
                syncHint: card.notLiveHere && card.isLive
                addStartedHook: () => card.addStarted()
                outcomeHook: outcome => card.openFiles()
            }
            MiniIconButton {
                objectName: "session-files-toggle"
                width: 44
                height: 44
                iconText: card.expanded ? "\uE070" : "\uE06D"
                tooltip: card.expanded ? L10n.m.get("sidebarSectionCollapse", [L10n.t.sessionFilesTitle])
                                       : L10n.m.get("sidebarSectionExpand", [L10n.t.sessionFilesTitle])
                onClicked: card.expanded ? card.collapseFiles() : card.openFiles()
            }
        }

        ScrollView {
            id: body
            objectName: "session-files-body"
            visible: card.expanded
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(card.maxListHeight, list.implicitHeight + 16)
            clip: true
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            ColumnLayout {
                id: list
                width: body.availableWidth
                spacing: 8

                Text {
                    objectName: "session-attachments-description"
                    textFormat: Text.PlainText
                    visible: cardModel.rows.length === 0 && !cardModel.loadFailed
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    color: ComponentTheme.textSecondary
                    text: L10n.t.sessionFilesDescription + "\n\n" + L10n.t.sessionFilesEmpty
                }
                RowLayout {
                    visible: cardModel.loadFailed
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        font.pixelSize: 13
                        color: ComponentTheme.errorRed
                        text: L10n.t.attachmentsLoadFailed
                    }
                    Button {
                        objectName: "session-files-try-again"
                        flat: true
                        text: L10n.t.tryAgain
                        onClicked: cardModel.reload()
                    }
                }
                // The rows sit in a positioner, out of the layout's reach: the rows are replaced on
                // every store change, and a layout that still held a replaced row after it was
                // freed would read it.
                Column {
                    objectName: "session-files-rows"
                    visible: !cardModel.loadFailed && cardModel.rows.length > 0
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    spacing: 8
                    Repeater {
                        model: cardModel.loadFailed ? [] : cardModel.rows
                        delegate: SessionAttachmentRow {
                            width: parent ? parent.width : 0
                            showDelivery: card.notLiveHere && card.isLive
                            onRetryRequested: attachmentId => cardModel.retry(attachmentId)
                            onRemoveRequested: (attachmentId, photo) => {
                                confirm.attachmentId = attachmentId
                                confirm.photo = photo
                                confirm.open()
                            }
                            onTextToggled: attachmentId => cardModel.toggleText(attachmentId)
                        }
                    }
                }
                AttachmentEmbeddingStatus {
                    visible: !cardModel.loadFailed && form.length > 0 && (form !== "ready" || statusModel.liveLine)
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    parentKind: 1  // session
                    parentId: card.sessionId
                    filesPending: cardModel.indexingCount > 0
                    hasSearchableFiles: cardModel.hasSearchableFiles
                }
            }
        }
    }
}

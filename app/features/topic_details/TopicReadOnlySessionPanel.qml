import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// A team topic's session that the member may only look at (as a rule a teammate's): its title and
// details line, and three tabs: Details (summary, to-dos and detailed notes, each to copy), Notes
// and Transcript, all read-only. The member's own session offers "Remove from Topic".
Item {
    id: root
    objectName: "topicReadOnlySession"
    property TopicDetailsOverlayState screen
    // In the narrow layout's sheet: a back button closes it.
    property bool inSheet: false
    readonly property var view: screen ? screen.readOnlySession : ({})
    readonly property int tab: screen ? screen.sessionDetailTabIndex : 0
    // `c` (a colour or its text) at opacity `a`.
    function alpha(c, a) { const k = Qt.lighter(c, 1.0); return Qt.rgba(k.r, k.g, k.b, a) }

    // The copy choices for one text; `kind` is "recap", "notes" or "todos".
    Menu {
        id: copyMenu
        objectName: "topicReadOnlyCopyMenu"
        property string kind: ""
        MenuItem {
            objectName: "topicReadOnlyCopyText"
            text: L10n.t.copyAsText
            onTriggered: copyMenu.kind === "todos" ? root.screen.copySessionDetailTodos(false)
                                                   : root.screen.copySessionDetail(copyMenu.kind, false)
        }
        MenuSeparator {}
        MenuItem {
            objectName: "topicReadOnlyCopyMarkdown"
            text: L10n.t.copyAsMarkdown
            onTriggered: copyMenu.kind === "todos" ? root.screen.copySessionDetailTodos(true)
                                                   : root.screen.copySessionDetail(copyMenu.kind, true)
        }
    }
    function openCopy(kind, anchor) {
        if (kind === "todos" && !root.screen.checkSessionDetailTodos()) return
        copyMenu.kind = kind
        copyMenu.popup(anchor, 0, anchor.height)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        // Title, with the back button in the sheet and the session menu where removal is allowed.
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            MiniIconButton {
                objectName: "topicReadOnlyBack"
                visible: root.inSheet
                iconText: "\uE048"
                tooltip: L10n.t.back
                onClicked: root.screen.closeSelectedSession()
            }
            Text {
                objectName: "topicReadOnlyTitle"
                Layout.fillWidth: true
                text: root.view.title || ""
                textFormat: Text.PlainText
                font.pixelSize: 20
                font.weight: Font.DemiBold
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                color: ComponentTheme.text
            }
            MiniIconButton {
                id: menuButton
                objectName: "topic-session-actions"
                visible: root.view.canRemove === true
                iconText: "\uE0B7"
                tooltip: L10n.t.sessionActionsMenuTooltip
                onClicked: sessionActions.popup(menuButton, 0, menuButton.height)
                Menu {
                    id: sessionActions
                    // Asked again when the menu opens: removal may no longer be allowed.
                    MenuItem {
                        objectName: "topicReadOnlyRemove"
                        visible: root.screen && root.screen.canRemoveSelectedSession()
                        height: visible ? implicitHeight : 0
                        text: L10n.t.sharedTopicRemove
                        onTriggered: root.screen.removeSelectedFromTeamTopic()
                    }
                }
            }
        }
        // The team chip, then date, duration and owner.
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Rectangle {
                objectName: "topicReadOnlyTopicChip"
                radius: 10
                implicitHeight: 20
                implicitWidth: chipText.implicitWidth + 16
                color: root.alpha(root.screen && root.screen.topic.color ? root.screen.topic.color : ComponentTheme.accent, 0.18)
                Text {
                    id: chipText
                    anchors.centerIn: parent
                    text: root.screen ? root.screen.topic.name || "" : ""
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: ComponentTheme.text
                }
            }
            Text {
                objectName: "topicReadOnlyMetadata"
                Layout.fillWidth: true
                text: root.view.metadata || ""
                textFormat: Text.PlainText
                font.pixelSize: 13
                elide: Text.ElideRight
                color: ComponentTheme.textSecondary
            }
        }
        // The tabs, wrapping on a short width.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: tabFlow.implicitHeight + 8
            radius: 8
            color: "transparent"
            border.width: 1
            border.color: ComponentTheme.cardBorder
            Flow {
                id: tabFlow
                anchors.fill: parent
                anchors.margins: 4
                spacing: 4
                Repeater {
                    model: [L10n.t.details, L10n.t.sessionNotes, L10n.t.transcript]
                    delegate: Rectangle {
                        required property string modelData
                        required property int index
                        readonly property bool selected: root.tab === index
                        objectName: "topicReadOnlyTab_" + index
                        implicitWidth: label.implicitWidth + 32
                        implicitHeight: label.implicitHeight + 12
                        radius: 6
                        color: selected ? (ComponentTheme.dark ? "#3a3a3a" : "#ffffff") : "transparent"
                        Text {
                            id: label
                            anchors.centerIn: parent
                            text: modelData
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            font.weight: Font.Medium
                            color: parent.selected ? ComponentTheme.text : ComponentTheme.textSecondary
                        }
                        TapHandler { onTapped: root.screen.sessionDetailTabIndex = index }
                    }
                }
            }
        }
        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: root.tab === 1 ? notesTab : root.tab === 2 ? transcriptTab : detailsTab
        }
    }

    // A section's body, laid out as the session details screen lays its own: 16 in from the sides,
    // 16 under its header and 24 above the next one.
    component SectionBody: ColumnLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 16
        Layout.bottomMargin: 24
        spacing: 8
    }

    Component {
        id: detailsTab
        // A session with a recording fades the bottom edge of the details into the card.
        Item {
            Flickable {
                objectName: "topicReadOnlyDetails"
                anchors.fill: parent
                clip: true
                contentHeight: sections.implicitHeight
                boundsBehavior: Flickable.DragAndOvershootBounds
                ScrollBar.vertical: ScrollBar {}
                ColumnLayout {
                    id: sections
                    width: parent.width
                    spacing: 0
                    // Summary.
                    SectionStickyHeader {
                        Layout.fillWidth: true
                        title: L10n.t.summary
                        MiniIconButton {
                            id: copySummary
                            objectName: "topicReadOnlyCopySummary"
                            visible: (root.view.recap || "").length > 0
                            iconText: "\uE09E"
                            tooltip: L10n.t.copySummary
                            onClicked: root.openCopy("recap", copySummary)
                        }
                    }
                    SectionBody {
                        SessionArtifactMarkdownBody {
                            objectName: "topicReadOnlyRecap"
                            Layout.fillWidth: true
                            visible: (root.view.recap || "").length > 0
                            markdown: root.view.recap || ""
                            mode: "recap"
                        }
                        Text {
                            objectName: "topicReadOnlyNoRecap"
                            visible: (root.view.recap || "").length === 0
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: L10n.t.noSummaryAvailable
                            textFormat: Text.PlainText
                            font.italic: true
                            font.pixelSize: 14
                            color: ComponentTheme.textSecondary
                        }
                    }
                    // To-dos, shown only.
                    SectionStickyHeader {
                        Layout.fillWidth: true
                        title: L10n.t.yourTodos
                        MiniIconButton {
                            id: copyTodos
                            objectName: "topicReadOnlyCopyTodos"
                            visible: root.screen && root.screen.readOnlySessionTodos.length > 0
                            iconText: "\uE09E"
                            tooltip: L10n.t.copyAsText
                            onClicked: root.openCopy("todos", copyTodos)
                        }
                    }
                    SectionBody {
                        spacing: 2
                        Repeater {
                            model: root.screen ? root.screen.readOnlySessionTodos : []
                            delegate: TodoItem {
                                required property var modelData
                                objectName: "topicReadOnlyTodo_" + modelData.key
                                Layout.fillWidth: true
                                todo: modelData.todo
                                isReadOnly: true
                            }
                        }
                        Text {
                            objectName: "topicReadOnlyNoTodos"
                            visible: root.screen && root.screen.readOnlySessionTodos.length === 0
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: L10n.t.noSessionTodos
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            color: ComponentTheme.textSecondary
                        }
                    }
                    // Detailed notes.
                    SectionStickyHeader {
                        Layout.fillWidth: true
                        title: L10n.t.detailedNotes
                        MiniIconButton {
                            id: copyNotes
                            objectName: "topicReadOnlyCopyNotes"
                            visible: (root.view.minutes || "").length > 0
                            iconText: "\uE09E"
                            tooltip: L10n.t.copyDetailedNotes
                            onClicked: root.openCopy("notes", copyNotes)
                        }
                    }
                    SectionBody {
                        Layout.bottomMargin: 0
                        SessionArtifactMarkdownBody {
                            objectName: "topicReadOnlyMinutes"
                            Layout.fillWidth: true
                            visible: (root.view.minutes || "").length > 0
                            markdown: root.view.minutes || ""
                            mode: "notes"
                        }
                        Text {
                            objectName: "topicReadOnlyNoMinutes"
                            visible: (root.view.minutes || "").length === 0
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: L10n.t.noDetailedNotesAvailable
                            textFormat: Text.PlainText
                            font.italic: true
                            font.pixelSize: 14
                            color: ComponentTheme.textSecondary
                        }
                    }
                    Item { implicitHeight: root.view.hasAudio ? 104 : 24 }
                }
            }
            EdgeFade {
                objectName: "topicReadOnlyDetailsFade"
                visible: !!root.view.hasAudio
                color: ComponentTheme.card
            }
        }
    }

    Component {
        id: notesTab
        SessionNotesTab {
            objectName: "topicReadOnlyNotes"
            session: root.view.session || ({})
            editable: false
            savingAllowed: false
            live: false
            notLiveHere: true
            cloudId: root.view.cloudId ? root.view.cloudId : null
            ownerId: root.view.ownerId ? root.view.ownerId : null
        }
    }

    Component {
        id: transcriptTab
        StoredTranscriptView {
            objectName: "topicReadOnlyTranscript"
            model: root.screen ? root.screen.readOnlyTranscript : null
            showCopyDownloadButtons: false
            canEdit: false
            canCleanUp: false
        }
    }
}

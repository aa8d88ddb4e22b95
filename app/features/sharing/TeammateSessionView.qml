import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// A teammate's shared session, read-only: its header, the five tabs and, until it has loaded, the
// loading, offline or failed state with "Try again".
Rectangle {
    id: root
    objectName: "teammateSessionView"
    color: ComponentTheme.background

    TeammateSessionModel { id: vm }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        ToolButton {
            objectName: "teammate-close"
            Accessible.name: L10n.t.close
            contentItem: Text {
                text: "\uE048"  // arrow-left
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 20
                color: ComponentTheme.text
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: vm.close()
        }

        // Loading, offline or failed.
        ColumnLayout {
            objectName: "teammateStatus"
            visible: vm.state !== "ready"
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 12
            Item { Layout.fillHeight: true }
            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                visible: vm.state === "loading"
                running: visible
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                visible: vm.state === "offline" || vm.state === "failed"
                text: vm.state === "offline" ? "\uE1AF" : "\uE193"  // wifi-off, alert-triangle
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 28
                color: ComponentTheme.textSecondary
            }
            Text {
                objectName: "teammateStatusText"
                Layout.fillWidth: true
                visible: vm.state === "offline" || vm.state === "failed"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: vm.state === "offline" ? L10n.t.teammateShareOffline : L10n.t.teammateShareOpenFailed
                textFormat: Text.PlainText
                color: ComponentTheme.text
                font.pixelSize: 14
            }
            Button {
                objectName: "teammateRetry"
                Layout.alignment: Qt.AlignHCenter
                visible: vm.state === "offline" || vm.state === "failed"
                text: L10n.t.sharedTopicTryAgain
                onClicked: vm.retry()
            }
            Item { Layout.fillHeight: true }
        }

        // Header.
        ColumnLayout {
            visible: vm.state === "ready"
            Layout.fillWidth: true
            spacing: 6
            TextEdit {
                objectName: "teammateTitle"
                Layout.fillWidth: true
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                text: vm.title
                textFormat: TextEdit.PlainText
                font.pixelSize: 24
                font.weight: Font.DemiBold
                color: ComponentTheme.text
                Accessible.role: Accessible.Heading
            }
            Text {
                objectName: "teammateDetails"
                Layout.fillWidth: true
                visible: text.length > 0
                text: vm.detailsLine
                textFormat: Text.PlainText
                color: ComponentTheme.textSecondary
                font.pixelSize: 13
            }
            Flow {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    objectName: "teammateSharedBy"
                    text: vm.sharedBy
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: ComponentTheme.textSecondary
                    height: chip.height
                    verticalAlignment: Text.AlignVCenter
                }
                ViewOnlyChip { id: chip }
            }
        }

        // Tabs.
        Rectangle {
            visible: vm.state === "ready"
            Layout.fillWidth: true
            implicitHeight: tabFlow.implicitHeight + 8
            radius: 8
            color: ComponentTheme.inputBackground
            border.width: 1
            border.color: ComponentTheme.cardBorder
            Flow {
                id: tabFlow
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 4 }
                spacing: 4
                Repeater {
                    model: [
                        { key: "transcript", label: L10n.t.transcript },
                        { key: "recap", label: L10n.t.publicShareRecap },
                        { key: "details", label: L10n.t.publicShareDetailedNotes },
                        { key: "notes", label: L10n.t.sessionNotes },
                        { key: "todos", label: L10n.t.publicShareTodos }
                    ]
                    delegate: Rectangle {
                        required property var modelData
                        required property int index
                        readonly property bool selected: vm.tab === index
                        objectName: "teammate-tab-" + modelData.key
                        width: tabLabel.implicitWidth + 24
                        height: Math.max(32, tabLabel.implicitHeight + 12)
                        radius: 6
                        color: selected ? ComponentTheme.card : "transparent"
                        Accessible.role: Accessible.PageTab
                        Accessible.name: modelData.label
                        Accessible.selected: selected
                        Text {
                            id: tabLabel
                            anchors.centerIn: parent
                            text: parent.modelData.label
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            font.weight: parent.selected ? 600 : 500
                            color: ComponentTheme.text
                        }
                        TapHandler { onTapped: vm.tab = parent.index }
                    }
                }
            }
        }

        // The selected tab's content.
        ScrollView {
            objectName: "teammateContent"
            visible: vm.state === "ready"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: availableWidth
            ColumnLayout {
                width: parent.width
                spacing: 8
                // Transcript: one line per segment; a timing gap shows no speaker. The lines and
                // the to-dos below stand in positioners, out of the layout's reach: each tab change
                // makes them anew, and a layout laid out again after one of its rows was freed
                // would read it.
                Column {
                    Layout.fillWidth: true
                    visible: transcriptLines.count > 0
                    spacing: 8
                    Repeater {
                        id: transcriptLines
                        model: vm.tab === 0 ? vm.transcript : []
                        delegate: TextEdit {
                            required property var modelData
                            required property int index
                            objectName: "teammate-line-" + index
                            width: parent ? parent.width : 0
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            textFormat: TextEdit.PlainText
                            text: modelData.gap ? modelData.text : modelData.speaker + ": " + modelData.text
                            font.pixelSize: 14
                            color: modelData.gap ? ComponentTheme.textSecondary : ComponentTheme.text
                        }
                    }
                }
                // The teammate's recap and detailed notes go through the safe Markdown fill of the
                // session views (no HTML, no images, inert links); their notes and the empty texts
                // are plain text.
                SessionArtifactMarkdownBody {
                    objectName: "teammateTabMarkdown"
                    Layout.fillWidth: true
                    visible: (vm.tab === 1 || vm.tab === 2) && markdown.length > 0
                    mode: vm.tab === 1 ? "recap" : "notes"
                    markdown: vm.tab === 1 ? vm.recap : vm.tab === 2 ? vm.meetingMinutes : ""
                }
                TextEdit {
                    objectName: "teammateTabText"
                    Layout.fillWidth: true
                    visible: vm.tab === 3 || shownEmpty
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    readonly property bool shownEmpty: (vm.tab === 1 && vm.recap.length === 0)
                                                       || (vm.tab === 2 && vm.meetingMinutes.length === 0)
                    text: vm.tab === 3 ? vm.notesText : !shownEmpty ? "" : vm.tab === 1 ? L10n.t.noSummaryAvailable
                                                                                         : L10n.t.noDetailedNotesAvailable
                    font.pixelSize: 14
                    color: shownEmpty ? ComponentTheme.textSecondary : ComponentTheme.text
                }
                Text {
                    visible: vm.tab === 4 && vm.todos.length === 0
                    text: L10n.t.noSessionTodos
                    textFormat: Text.PlainText
                    color: ComponentTheme.textSecondary
                    font.pixelSize: 14
                }
                // The padding and spacing give each to-do the 8 above and below it had.
                Column {
                    Layout.fillWidth: true
                    visible: todoRows.count > 0
                    topPadding: 8
                    bottomPadding: 8
                    spacing: 24
                    Repeater {
                        id: todoRows
                        model: vm.tab === 4 ? vm.todos : []
                        delegate: RowLayout {
                            required property var modelData
                            required property int index
                            objectName: "teammate-todo-" + index
                            width: parent ? parent.width : 0
                            spacing: 10
                            Text {
                                Layout.alignment: Qt.AlignTop
                                text: parent.modelData.completed ? "\uE06C" : "\uE167"  // check, square
                                textFormat: Text.PlainText
                                font.family: ComponentTheme.iconFontFamily
                                font.pixelSize: 18
                                color: ComponentTheme.textSecondary
                            }
                            TextEdit {
                                Layout.fillWidth: true
                                readOnly: true
                                selectByMouse: true
                                wrapMode: TextEdit.Wrap
                                textFormat: TextEdit.PlainText
                                text: parent.modelData.text
                                font.pixelSize: 14.5 * ComponentTheme.textScale
                                font.strikeout: parent.modelData.completed
                                color: ComponentTheme.text
                            }
                        }
                    }
                }
            }
        }
    }
}

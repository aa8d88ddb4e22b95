import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Merging two sessions, self-contained: open() shows the choice of two of the user's own sessions,
// Continue the configuration of the merged session (MergeConfigurationScreen) and the merge with its
// progress. Every rule is the flow's (MergeSessionsFlow). Drawn in the App's theme, as its shared
// controls are.
Item {
    id: root
    objectName: "mergeSessionsScreen"
    readonly property alias flow: flow
    readonly property color surface: ComponentTheme.surface
    readonly property color ink: ComponentTheme.text
    readonly property color inkSoft: ComponentTheme.textSecondary
    readonly property color outline: ComponentTheme.cardBorder
    readonly property color accent: ComponentTheme.accent

    // The Sessions screen's entry point: a tap on the barrier ends the flow.
    function open() {
        selection.barrierCloses = true
        flow.open()
    }

    MergeSessionsFlow { id: flow }

    Connections {
        target: flow
        function onStageChanged() {
            if (flow.stage === "selection") selection.open()
            else selection.close()
        }
    }

    component SessionLines: ColumnLayout {
        id: linesRoot
        property var session: ({})
        spacing: 2
        Text {
            objectName: "mergeSessionTitle"
            Layout.fillWidth: true
            text: linesRoot.session.title || ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: root.ink
        }
        Text {
            Layout.fillWidth: true
            text: linesRoot.session.details || ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 13
            color: root.inkSoft
        }
    }

    component SessionSlot: ColumnLayout {
        id: slot
        property bool first: true
        readonly property var chosen: first ? flow.firstSession : flow.secondSession
        readonly property bool filled: chosen.id !== undefined
        readonly property bool listOpen: first ? flow.firstSelectorOpen : flow.secondSelectorOpen
        // Read only while the list is open: every change of the session list would otherwise
        // build the choices of every stored session for a closed list.
        readonly property var choices: !listOpen ? [] : first ? flow.firstOptions : flow.secondOptions
        spacing: 6
        Layout.fillWidth: true
        Rectangle {
            objectName: slot.first ? "firstSessionSlot" : "secondSessionSlot"
            Layout.fillWidth: true
            implicitHeight: 60
            radius: 10
            color: root.surface
            border.width: slot.filled ? 2 : 1
            border.color: slot.filled ? root.accent : root.outline
            Text {
                anchors.fill: parent
                anchors.margins: 12
                visible: !slot.filled
                verticalAlignment: Text.AlignVCenter
                text: slot.first ? L10n.t.tapToSelectFirstSession : L10n.t.tapToSelectSecondSession
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: root.inkSoft
            }
            SessionLines {
                anchors.fill: parent
                anchors.margins: 12
                visible: slot.filled
                session: slot.chosen
            }
            TapHandler { onTapped: flow.toggleSessionSelector(slot.first) }
        }
        Rectangle {
            objectName: slot.first ? "firstSessionList" : "secondSessionList"
            visible: slot.listOpen
            Layout.fillWidth: true
            implicitHeight: Math.min(250, Math.max(48, choiceList.contentHeight + 8))
            radius: 10
            color: root.surface
            border.color: root.outline
            border.width: 1
            clip: true
            ListView {
                id: choiceList
                anchors.fill: parent
                anchors.margins: 4
                model: slot.listOpen ? slot.choices : []
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { }
                delegate: Rectangle {
                    id: entry
                    required property var modelData
                    objectName: "mergeChoice-" + modelData.id
                    width: ListView.view.width
                    implicitHeight: lines.implicitHeight + 16
                    color: hover.hovered ? Qt.rgba(root.ink.r, root.ink.g, root.ink.b, 0.06) : root.surface
                    radius: 6
                    SessionLines {
                        id: lines
                        anchors.fill: parent
                        anchors.margins: 8
                        session: entry.modelData
                    }
                    HoverHandler { id: hover }
                    TapHandler { onTapped: flow.chooseSession(slot.first, entry.modelData.id) }
                }
            }
            Text {
                anchors.centerIn: parent
                visible: slot.choices.length === 0
                text: L10n.t.noSessionsAvailable
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: root.inkSoft
            }
        }
    }

    Popup {
        id: selection
        objectName: "mergeSelectionDialog"
        parent: Overlay.overlay
        property bool barrierCloses: true
        modal: true
        closePolicy: barrierCloses ? (Popup.CloseOnEscape | Popup.CloseOnPressOutside) : Popup.CloseOnEscape
        width: Math.min(500, (parent ? parent.width : 500) - 32)
        height: Math.min(700, selectionBody.implicitHeight + 2, (parent ? parent.height : 700) - 32)
        x: parent ? (parent.width - width) / 2 : 0
        y: parent ? (parent.height - height) / 2 : 0
        padding: 0
        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.3) }
        background: Rectangle { radius: 16; color: root.surface }
        onClosed: if (flow.stage === "selection") flow.close()

        contentItem: ColumnLayout {
            id: selectionBody
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 20
                spacing: 8
                Text {
                    Layout.fillWidth: true
                    text: L10n.t.mergeSessions
                    textFormat: Text.PlainText
                    font.pixelSize: 20
                    font.weight: Font.Bold
                    color: root.ink
                }
                MiniIconButton {
                    objectName: "mergeSelectionClose"
                    iconText: "\uE1B2"
                    tooltip: L10n.t.close
                    onClicked: flow.close()
                }
            }
            ScrollView {
                id: scroller
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredHeight: slots.implicitHeight + 8
                contentWidth: availableWidth
                clip: true
                ColumnLayout {
                    id: slots
                    x: 20
                    width: scroller.availableWidth - 40
                    spacing: 12
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: info.implicitHeight + 24
                        radius: 10
                        color: Qt.rgba(root.accent.r, root.accent.g, root.accent.b, 0.08)
                        Text {
                            id: info
                            anchors.fill: parent
                            anchors.margins: 12
                            text: L10n.t.mergeSessionsDescription
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 13
                            color: root.ink
                        }
                    }
                    Text {
                        text: L10n.t.firstSession
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: root.inkSoft
                    }
                    SessionSlot { first: true }
                    Text {
                        text: L10n.t.secondSession
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: root.inkSoft
                    }
                    SessionSlot { first: false }
                }
            }
            RoziPrimaryButton {
                objectName: "mergeContinueButton"
                Layout.fillWidth: true
                Layout.margins: 20
                label: L10n.t.continueButton
                enabled: flow.canContinue
                onClicked: flow.proceedToConfiguration()
            }
        }
    }

    MergeConfigurationScreen {
        flow: flow
        onBackRequested: selection.barrierCloses = false
    }
}

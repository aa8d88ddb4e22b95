import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The stored transcript of a saved session over its C++ model (a StoredTranscriptViewModel): the
// speaker roster with rename, merge and "Hear this speaker", the find bar, the turns (a ListView,
// so thousands of turns scroll smoothly) or the flat or cleaned text, and the action column.
Item {
    id: root
    objectName: "storedTranscriptView"
    // The StoredTranscriptViewModel; the view shows nothing without one.
    property var model: null
    property bool showCopyDownloadButtons: true
    // Which of the host's actions are given (edit, clean up).
    property bool canEdit: false
    property bool canCleanUp: false
    property Component header: null
    property real bottomInset: 0
    signal editRequested()
    signal cleanUpRequested()

    readonly property var find: model ? model.find : null
    readonly property bool findOpen: find ? find.open : false
    readonly property real actionRight: 30
    readonly property real textRightPadding: actionRight + 32 + 8
    readonly property real bottomPadding: Math.max(16, bottomInset)

    function chipFill(color) { return Qt.rgba(color.r, color.g, color.b, ComponentTheme.dark ? 0.2 : 0.09) }
    function chipText(color) {
        return ComponentTheme.dark ? Qt.tint(color, Qt.rgba(1, 1, 1, 0.55)) : Qt.tint(color, Qt.rgba(0, 0, 0, 0.15))
    }
    function alpha(color, a) { return Qt.rgba(color.r, color.g, color.b, a) }

    Connections {
        target: root.model
        function onRevealRow(row) {
            if (row >= 0 && turnList.visible) Qt.callLater(() => turnList.positionViewAtIndex(row, ListView.Contain))
        }
        function onRefocusName() { Qt.callLater(() => { if (nameFieldLoader.item) nameFieldLoader.item.forceActiveFocus() }) }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // ---- sync error notice
        Rectangle {
            objectName: "transcriptTooLargeSyncNotice"
            visible: root.model ? root.model.showSyncNotice : false
            Layout.fillWidth: true
            Layout.bottomMargin: 16
            implicitHeight: syncRow.implicitHeight + 24
            radius: 8
            color: ComponentTheme.dark ? "#4A1F1C" : "#FDECEA"
            border.width: 1
            border.color: ComponentTheme.errorRed
            RowLayout {
                id: syncRow
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 8
                Text {
                    objectName: "transcriptSyncErrorIcon"
                    text: "\uE193"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 20
                    color: ComponentTheme.errorRed
                }
                Text {
                    Layout.fillWidth: true
                    text: L10n.t.transcriptTooLargeToSyncNotice
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.weight: Font.Medium
                    color: ComponentTheme.text
                }
            }
        }

        // ---- the clean-up of this session running in the background
        TranscriptCleanupStatus {
            Layout.fillWidth: true
            session: root.model ? root.model.sessionIds : ({})
        }

        // ---- version indicator
        Rectangle {
            objectName: "transcriptVersionIndicator"
            visible: root.model ? root.model.showingCleaned : false
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 16
            Layout.bottomMargin: 4
            implicitHeight: versionRow.implicitHeight + 16
            radius: 8
            color: ComponentTheme.surfaceContainerHighest
            border.width: 1
            border.color: root.alpha(ComponentTheme.primary, 0.3)
            Flow {
                id: versionRow
                x: 16
                y: 8
                width: parent.width - 32
                spacing: 8
                Row {
                    spacing: 8
                    height: viewOriginalButton.height
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "\uE412"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 16
                        color: ComponentTheme.primary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: L10n.t.viewingCleanedTranscript
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: ComponentTheme.text
                    }
                }
                Button {
                    id: viewOriginalButton
                    objectName: "transcriptViewOriginal"
                    text: L10n.t.viewOriginal
                    flat: true
                    font.pixelSize: 14
                    onClicked: root.model.viewOriginal()
                    contentItem: Text {
                        text: viewOriginalButton.text
                        textFormat: Text.PlainText
                        font: viewOriginalButton.font
                        color: ComponentTheme.secondaryForeground
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: 8
                        color: viewOriginalButton.hovered || viewOriginalButton.pressed ? ComponentTheme.secondaryBackgroundHover
                                                                                        : ComponentTheme.secondaryBackground
                        border.width: 1
                        border.color: ComponentTheme.secondaryBorder
                    }
                }
            }
        }

        // ---- find bar
        StoredTranscriptFindBar {
            visible: root.findOpen
            Layout.fillWidth: true
            find: root.find
        }

        // ---- speaker roster
        Rectangle {
            id: roster
            objectName: "speakerRoster"
            readonly property var speakers: root.model ? root.model.speakers : []
            readonly property bool expanded: root.model ? root.model.rosterExpanded : false
            readonly property int visibleCount: root.model && root.model.rosterVisibleCount >= 0 ? root.model.rosterVisibleCount
                                                                                                 : speakers.length
            visible: speakers.length > 0
            Layout.fillWidth: true
            Layout.maximumHeight: expanded ? root.height * 0.6 : -1
            implicitHeight: rosterColumn.implicitHeight + 17
            color: "transparent"
            clip: true
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: ComponentTheme.cardBorder
            }

            // Offstage faces, measured to decide how many chips fit on one line.
            Row {
                id: measureRow
                visible: false
                spacing: 8
                Repeater {
                    id: measureChips
                    model: roster.speakers
                    delegate: ChipFace {
                        required property var modelData
                        name: modelData.name
                        speakerColor: modelData.color
                    }
                }
            }
            OverflowFace { id: overflowMeasure; visible: false }
            function measure() {
                if (!root.model || rosterFlow.width <= 0) return
                const widths = []
                for (let i = 0; i < measureChips.count; ++i) {
                    const chip = measureChips.itemAt(i)
                    if (!chip) return
                    widths.push(chip.implicitWidth)
                }
                root.model.measureRoster(widths, overflowMeasure.implicitWidth, rosterFlow.width)
            }
            onSpeakersChanged: Qt.callLater(measure)
            Connections {
                target: rosterFlow
                function onWidthChanged() { Qt.callLater(roster.measure) }
            }

            Flickable {
                anchors.fill: parent
                anchors.bottomMargin: 1
                contentHeight: rosterColumn.implicitHeight + 16
                interactive: roster.expanded && contentHeight > height
                boundsBehavior: Flickable.StopAtBounds
                Column {
                    id: rosterColumn
                    objectName: "speakerRosterVerticalViewport"
                    x: 16
                    y: 8
                    width: parent.width - 32
                    spacing: 6
                    Flow {
                        id: rosterFlow
                        objectName: "speakerRosterWrap"
                        width: parent.width
                        spacing: 8
                        Repeater {
                            model: roster.speakers
                            delegate: Item {
                                id: slot
                                required property var modelData
                                required property int index
                                readonly property bool editing: root.model && root.model.canRename
                                                                && root.model.editingLabel === modelData.label
                                objectName: "speakerChip" + modelData.label
                                visible: roster.expanded || index < roster.visibleCount
                                width: editing ? editor.implicitWidth : face.implicitWidth
                                height: 40
                                ChipFace {
                                    id: face
                                    objectName: "speakerChipSurface" + slot.modelData.label
                                    visible: !slot.editing
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: slot.modelData.name
                                    speakerColor: slot.modelData.color
                                    renamable: root.model ? root.model.canRename : false
                                    // A renamable chip is a reader's button; Tab reaches it and
                                    // Space or Enter starts the rename as a tap does.
                                    activeFocusOnTab: renamable
                                    Accessible.role: renamable ? Accessible.Button : Accessible.StaticText
                                    Accessible.name: slot.modelData.name
                                    Accessible.focusable: renamable
                                    Accessible.onPressAction: if (renamable) root.model.startRename(slot.modelData.label)
                                    Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) root.model.startRename(slot.modelData.label) }
                                    Keys.onReturnPressed: root.model.startRename(slot.modelData.label)
                                    Keys.onEnterPressed: root.model.startRename(slot.modelData.label)
                                    border.width: activeFocus ? 2 : 1
                                    TapHandler {
                                        enabled: face.renamable
                                        onTapped: root.model.startRename(slot.modelData.label)
                                    }
                                    HoverHandler { cursorShape: face.renamable ? Qt.PointingHandCursor : Qt.ArrowCursor }
                                }
                                Loader {
                                    id: editor
                                    active: slot.editing
                                    anchors.verticalCenter: parent.verticalCenter
                                    sourceComponent: editorChip
                                    readonly property color speakerColor: slot.modelData.color
                                }
                            }
                        }
                        Item {
                            objectName: "speakerRosterOverflow"
                            visible: root.model ? root.model.rosterOverflows : false
                            width: overflowFace.implicitWidth
                            height: 40
                            OverflowFace {
                                id: overflowFace
                                objectName: "speakerRosterOverflowSurface"
                                anchors.verticalCenter: parent.verticalCenter
                                expanded: roster.expanded
                                TapHandler {
                                    enabled: root.model && !root.model.renameBusy
                                    onTapped: root.model.toggleRosterExpanded()
                                }
                                ToolTip.visible: overflowHover.hovered
                                ToolTip.text: roster.expanded ? L10n.t.close : L10n.t.more
                                HoverHandler { id: overflowHover }
                            }
                        }
                    }
                    Text {
                        objectName: root.model && root.model.renameFeedback === "invalidName" ? "speakerNameError"
                                  : root.model && root.model.renameFeedback === "duplicateName" ? "speakerDuplicateWarning"
                                  : "speakerRenameError"
                        visible: text.length > 0
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: root.model ? root.model.renameFeedbackText : ""
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: root.model && root.model.renameFeedback === "duplicateName" ? ComponentTheme.onSurfaceVariant
                                                                                           : ComponentTheme.errorRed
                    }
                    Text {
                        objectName: "speakerRenameArtifactHint"
                        visible: root.model ? root.model.showRenameHint : false
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: L10n.t.speakerRenameArtifactStalenessHint
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: ComponentTheme.onSurfaceVariant
                    }
                }
            }
        }

        // ---- transcript body
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            Component {
                id: listHeader
                Column {
                    width: turnList.width
                    topPadding: 16
                    spacing: 0
                    Loader {
                        x: 16
                        width: parent.width - 16 - root.textRightPadding
                        active: root.header !== null
                        sourceComponent: root.header
                    }
                    // A gap between the header's notice and the labels note under it.
                    Item { width: 1; height: 8; visible: root.header !== null && listNote.visible }
                    LabelsNote { id: listNote }
                    Item { width: 1; height: 16 }
                }
            }

            ListView {
                id: turnList
                objectName: "storedTranscriptList"
                visible: root.model ? root.model.bodyKind === "turns" : false
                anchors.fill: parent
                model: root.model ? root.model.turns : null
                spacing: 10
                cacheBuffer: 2000
                boundsBehavior: Flickable.StopAtBounds
                header: listHeader
                footer: Item { width: 1; height: root.bottomPadding }
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                // One Tab stop for the turns: Up and Down move the focus ring over them, a reader
                // hears the one it is on, and Space, Return or Enter play from its time (as a tap on
                // the time does).
                property int keyIndex: 0
                // The turn the ring is on while the view has made it (null once it is gone).
                property Item keyTurn: null
                activeFocusOnTab: visible && count > 0
                keyNavigationEnabled: false
                onCountChanged: keyIndex = Math.min(keyIndex, Math.max(0, count - 1))
                function moveKey(to) {
                    const index = Math.max(0, Math.min(count - 1, to))
                    // In view first, so that the turn's delegate is made.
                    positionViewAtIndex(index, ListView.Contain)
                    keyIndex = index
                    keyTurn = itemAtIndex(index)
                }
                function seekKey(event) {
                    if (event.isAutoRepeat) return
                    // Scrolled away meanwhile, the turn is made again first.
                    moveKey(keyIndex)
                    if (keyTurn && keyTurn.seekable) root.model.seekToRow(keyIndex)
                }
                onActiveFocusChanged: if (activeFocus) moveKey(keyIndex)
                Keys.onUpPressed: moveKey(keyIndex - 1)
                Keys.onDownPressed: moveKey(keyIndex + 1)
                Keys.onSpacePressed: (event) => seekKey(event)
                Keys.onReturnPressed: (event) => seekKey(event)
                Keys.onEnterPressed: (event) => seekKey(event)
                Accessible.role: Accessible.List
                Accessible.name: L10n.t.transcript
                Accessible.description: {
                    const turn = activeFocus ? keyTurn : null
                    // The label ends in the dot drawn before the time.
                    return turn ? [turn.label.replace(/[\s\u00B7]+$/, ""), turn.time, turn.text].filter(part => part.length > 0).join(", ") : ""
                }
                delegate: StoredTranscriptTurn {
                    id: turnDelegate
                    view: root
                    width: turnList.width - 16 - root.textRightPadding
                    keyFocused: turnList.activeFocus && turnList.keyIndex === index
                    // Made again (a scroll back, a reload), the ring's turn is this one.
                    Component.onCompleted: if (index === turnList.keyIndex) turnList.keyTurn = turnDelegate
                }
            }

            Flickable {
                id: plainScroll
                objectName: "storedTranscriptScroll"
                visible: root.model ? root.model.bodyKind !== "turns" : true
                anchors.fill: parent
                contentHeight: plainColumn.implicitHeight + root.bottomPadding
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                Column {
                    id: plainColumn
                    width: plainScroll.width
                    topPadding: 16
                    Loader {
                        x: 16
                        width: parent.width - 16 - root.textRightPadding
                        active: root.header !== null
                        sourceComponent: root.header
                    }
                    Item { width: 1; height: 8; visible: root.header !== null && plainNote.visible }
                    LabelsNote {
                        id: plainNote
                        visible: root.model ? root.model.bodyKind === "plain" && root.model.labelsUnavailable : false
                    }
                    Item { width: 1; height: 16 }
                    TextEdit {
                        objectName: "storedTranscriptFlatText"
                        visible: root.model ? root.model.bodyKind === "plain" : false
                        x: 16
                        width: parent.width - 16 - root.textRightPadding
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        textFormat: root.model && root.model.plainHtml.length > 0 ? TextEdit.RichText : TextEdit.PlainText
                        text: root.model ? (root.model.plainHtml.length > 0 ? root.model.plainHtml : root.model.plainText) : ""
                        font.pixelSize: ComponentTheme.textScale * 16
                        color: ComponentTheme.onSurface
                    }
                    Column {
                        objectName: "storedTranscriptEmpty"
                        visible: !root.model || root.model.bodyKind === "empty"
                        width: parent.width
                        topPadding: 48
                        spacing: 16
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: "\uE0CC"
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 48
                            color: root.alpha(ComponentTheme.textSecondary, 0.5)
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: L10n.t.noTranscriptAvailable
                            textFormat: Text.PlainText
                            color: ComponentTheme.textSecondary
                        }
                    }
                }
            }
        }
    }

    // ---- action column
    Column {
        objectName: "storedTranscriptActions"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: root.actionRight
        anchors.bottomMargin: root.bottomPadding
        spacing: 8
        ToolbarIconButton {
            objectName: "storedTranscriptEdit"
            visible: root.model ? root.model.mayEdit : false
            iconText: "\uE1F9"
            tooltip: L10n.t.tooltipEditTranscript
            hasAction: root.canEdit && root.model && root.model.editEnabled
            onClicked: root.editRequested()
        }
        ToolbarIconButton {
            objectName: "storedTranscriptCopy"
            visible: root.showCopyDownloadButtons
            iconText: "\uE09E"
            tooltip: L10n.t.tooltipCopyTranscript
            onClicked: root.model.copy()
        }
        ToolbarIconButton {
            objectName: "storedTranscriptDownload"
            visible: root.showCopyDownloadButtons
            iconText: "\uE0B2"
            tooltip: L10n.t.downloadTranscript
            onClicked: root.model.download()
        }
        ToolbarIconButton {
            objectName: "storedTranscriptSearch"
            visible: root.model ? root.model.hasDisplayText : false
            iconText: "\uE151"
            tooltip: L10n.t.findInTranscript
            isActive: root.findOpen
            onClicked: root.find.toggle()
        }
        ToolbarIconButton {
            objectName: "storedTranscriptTimestamps"
            visible: root.model ? root.model.hasTimedTurns : false
            iconText: "\uE087"
            tooltip: root.model && root.model.showTimestamps ? L10n.t.tooltipHideTranscriptTimestamps
                                                             : L10n.t.tooltipShowTranscriptTimestamps
            isActive: root.model ? root.model.showTimestamps : false
            onClicked: root.model.toggleTimestamps()
        }
        ToolbarIconButton {
            objectName: "storedTranscriptClean"
            visible: root.model ? root.model.showCleanButton : false
            iconText: "\uE412"
            tooltip: L10n.t.tooltipCleanTranscript
            hasAction: root.canCleanUp
            onClicked: root.cleanUpRequested()
        }
        ToolbarIconButton {
            objectName: "storedTranscriptToggle"
            visible: root.model ? root.model.hasCleaned : false
            iconText: "\uE412"
            tooltip: root.model && root.model.showingCleaned ? L10n.t.tooltipViewOriginalTranscript
                                                             : L10n.t.tooltipViewCleanedTranscript
            isActive: root.model ? root.model.showingCleaned : false
            onClicked: root.model.toggleVersion()
            onPressAndHold: if (root.canCleanUp && root.model.mayEdit) root.cleanUpRequested()
        }
    }

    // ---- pieces
    component ChipFace: Rectangle {
        id: chip
        property string name
        property color speakerColor: "#3D6E8F"
        property bool renamable: false
        implicitWidth: chipRow.implicitWidth + 16
        implicitHeight: Math.max(28, ComponentTheme.textScale * 11 + 12)
        radius: 6
        color: root.chipFill(speakerColor)
        border.width: 1
        border.color: root.alpha(speakerColor, renamable ? 0.45 : 0.28)
        Row {
            id: chipRow
            x: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Rectangle {
                objectName: "speakerChipColorDot"
                anchors.verticalCenter: parent.verticalCenter
                width: 6
                height: 6
                radius: 3
                color: root.alpha(chip.speakerColor, chip.renamable ? 1.0 : 0.6)
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, 200)
                text: chip.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: ComponentTheme.textScale * 11
                font.weight: Font.DemiBold
                color: root.chipText(chip.speakerColor)
            }
        }
    }

    component OverflowFace: Rectangle {
        property bool expanded: false
        implicitWidth: 32
        implicitHeight: Math.max(28, ComponentTheme.textScale * 11 + 12)
        radius: 6
        color: ComponentTheme.dark ? Qt.rgba(0.26, 0.26, 0.26, 0.5) : Qt.rgba(0.93, 0.93, 0.93, 0.6)
        border.width: 1
        border.color: ComponentTheme.dark ? "#616161" : "#E0E0E0"
        Text {
            objectName: parent.expanded ? "speakerRosterCollapseIcon" : "speakerRosterExpandIcon"
            anchors.centerIn: parent
            text: parent.expanded ? "\uE070" : "\uE06D"
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 16
            color: ComponentTheme.onSurfaceVariant
        }
    }

    component LabelsNote: Rectangle {
        objectName: "whisperLabelsUnavailable"
        visible: root.model ? root.model.labelsUnavailable : false
        x: 16
        width: parent ? parent.width - 16 - root.textRightPadding : 0
        height: visible ? noteRow.implicitHeight + 24 : 0
        radius: 8
        color: ComponentTheme.surfaceContainerHighest
        border.width: 1
        border.color: root.alpha(ComponentTheme.primary, 0.3)
        RowLayout {
            id: noteRow
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 12
            Text {
                Layout.alignment: Qt.AlignTop
                text: "\uE0F9"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 16
                color: ComponentTheme.primary
            }
            Text {
                Layout.fillWidth: true
                text: L10n.t.speakerLabelsUnavailable
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: ComponentTheme.text
            }
        }
    }

    Component {
        id: editorChip
        StoredTranscriptSpeakerEditor {
            view: root
            speakerColor: parent ? parent.speakerColor : "#3D6E8F"
            rosterWidth: rosterFlow.width
            onNameFieldReady: field => nameFieldLoader.item = field
        }
    }
    // The open editor's name field, for refocusing after feedback.
    QtObject {
        id: nameFieldLoader
        property var item: null
    }
}

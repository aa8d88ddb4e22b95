import QtQuick
import QtQuick.Shapes
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The dialog that creates a topic or edits one: name, description and topic context (edit), colour,
// and whether the topic's sessions build on each other (create). Thin over TopicDialogModel, which
// saves through the topic controller and asks to close once the save went through.
ResponsiveDialog {
    id: root
    objectName: "topicDialog"
    // The dialog's state; a test may hand in a model of its own.
    property TopicDialogModel model: TopicDialogModel {}
    parent: Overlay.overlay
    z: 10
    barrierDismissible: !root.model.saving

    function openCreate(initialName) {
        root.model.startCreate(initialName === undefined ? "" : initialName)
        root.open()
        nameField.inputItem.forceActiveFocus()
        nameField.inputItem.selectAll()
    }
    // A topic drafted from a session, for review before it is saved.
    function openFromSession(name, context, draftUnavailable, note) {
        root.model.startCreateFromSession(name, context, draftUnavailable, note)
        root.open()
        nameField.inputItem.forceActiveFocus()
    }
    function openEdit(topicIndex) {
        if (root.model.startEditAt(topicIndex)) root.open()
    }
    // A team topic of the list, by its id.
    function openEditTeam(topicId) {
        if (root.model.startEditTeamById(topicId)) root.open()
    }

    Connections {
        target: root.model
        function onFinished() { root.close() }
    }

    // Section labels.
    component SectionLabel: Text {
        textFormat: Text.PlainText
        font.pixelSize: 14
        font.weight: Font.DemiBold
        color: ComponentTheme.text
    }
    readonly property color selectedColor: root.model.colorIndex >= 0 ? root.model.paletteColors[root.model.colorIndex] : ComponentTheme.primary
    readonly property color neutralTile: ComponentTheme.dark ? "#14FFFFFF" : "#F3F4F6"

    // A wrapping row of options that shows one line and a toggle until it is opened (or all fit).
    component OptionRow: ColumnLayout {
        id: optionRow
        property string rowKey
        property int itemSize: 40
        property int itemRadius: 8
        property int count: 0
        property int selectedIndex: -1
        property bool autoExpand: false
        property int maxHeight: 0
        property Component delegate
        property Component header
        readonly property int perLine: Math.max(1, Math.floor((width + 8) / (itemSize + 8)))
        readonly property bool fits: perLine >= count
        // Read again on every change of the dialog's state (a toggle changes no argument).
        readonly property bool expanded: {
            void root.model.saving
            return fits || root.model.rowExpanded(rowKey, perLine, count, selectedIndex, autoExpand)
        }
        readonly property int shown: expanded ? count : Math.max(0, perLine - 1)
        Layout.fillWidth: true
        spacing: 10
        Loader {
            Layout.fillWidth: true
            active: optionRow.header !== null && optionRow.expanded
            visible: active
            sourceComponent: optionRow.header
        }
        Flickable {
            Layout.fillWidth: true
            Layout.preferredHeight: optionRow.maxHeight > 0 ? Math.min(optionRow.maxHeight, optionFlow.implicitHeight) : optionFlow.implicitHeight
            contentHeight: optionFlow.implicitHeight
            interactive: contentHeight > height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Flow {
                id: optionFlow
                width: parent.width
                spacing: 8
                Repeater {
                    model: optionRow.shown
                    delegate: optionRow.delegate
                }
                Rectangle {
                    objectName: "topic-" + optionRow.rowKey + "-expand-toggle"
                    visible: !optionRow.fits
                    width: optionRow.itemSize; height: optionRow.itemSize
                    radius: optionRow.itemRadius
                    color: root.neutralTile
                    ToolTip.visible: toggleHover.hovered
                    ToolTip.text: optionRow.expanded ? L10n.t.close : L10n.t.more
                    // A reader's button; Tab reaches it and Space or Enter shows more or fewer.
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    // Not the tooltip's "Close": in a dialog that would read as closing it.
                    Accessible.name: optionRow.expanded ? L10n.t.plannedShowFewer : L10n.t.more
                    Accessible.focusable: true
                    Accessible.onPressAction: root.model.toggleRow(optionRow.rowKey, optionRow.expanded)
                    Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) root.model.toggleRow(optionRow.rowKey, optionRow.expanded) }
                    Keys.onReturnPressed: root.model.toggleRow(optionRow.rowKey, optionRow.expanded)
                    Keys.onEnterPressed: root.model.toggleRow(optionRow.rowKey, optionRow.expanded)
                    FocusFrame { visible: parent.activeFocus; radius: optionRow.itemRadius + 2 }
                    Text {
                        anchors.centerIn: parent
                        text: optionRow.expanded ? "\uE070" : "\uE06D"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 20
                        color: ComponentTheme.textSecondary
                    }
                    HoverHandler { id: toggleHover }
                    TapHandler { onTapped: root.model.toggleRow(optionRow.rowKey, optionRow.expanded) }
                }
            }
        }
    }

    // One tile of the use-other-sessions choice.
    component ChoiceTile: Rectangle {
        id: tile
        property string title
        property string body
        property bool value
        readonly property bool selected: root.model.useOtherSessions === tile.value
        Layout.fillWidth: true
        implicitHeight: tileText.implicitHeight + 20
        radius: 10
        color: tile.selected ? Qt.rgba(ComponentTheme.primary.r, ComponentTheme.primary.g, ComponentTheme.primary.b, 0.12) : "transparent"
        border.width: tile.selected ? 1.5 : 1
        border.color: tile.selected ? ComponentTheme.primary : ComponentTheme.cardBorder
        opacity: root.model.saving ? 0.6 : 1
        // A reader's choice of two; Tab reaches it and Space or Enter picks it as a tap does.
        activeFocusOnTab: !root.model.saving
        Accessible.role: Accessible.RadioButton
        Accessible.name: tile.title
        Accessible.description: tile.body
        Accessible.checkable: true
        Accessible.checked: tile.selected
        Accessible.focusable: true
        Accessible.onPressAction: if (!root.model.saving) root.model.useOtherSessions = tile.value
        Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat && !root.model.saving) root.model.useOtherSessions = tile.value }
        Keys.onReturnPressed: if (!root.model.saving) root.model.useOtherSessions = tile.value
        Keys.onEnterPressed: if (!root.model.saving) root.model.useOtherSessions = tile.value
        FocusFrame { visible: tile.activeFocus; radius: 12 }
        TapHandler { enabled: !root.model.saving; onTapped: root.model.useOtherSessions = tile.value }
        ColumnLayout {
            id: tileText
            x: 12; y: 10
            width: parent.width - 24
            spacing: 2
            Text { Layout.fillWidth: true; text: tile.title; font.pixelSize: 14; font.weight: Font.DemiBold; color: ComponentTheme.text; wrapMode: Text.Wrap; textFormat: Text.PlainText }
            Text { Layout.fillWidth: true; text: tile.body; font.pixelSize: 13; color: ComponentTheme.textSecondary; wrapMode: Text.Wrap; textFormat: Text.PlainText }
        }
    }

    RoziModal {
        headline: root.model.editing ? L10n.t.editTopic : L10n.t.createTopic
        size: RoziModalSize.medium
        closeEnabled: !root.model.saving
        onDismissed: root.close()

        ColumnLayout {
            x: 24
            width: parent.width - 48
            spacing: 12

            // The form scrolls when the window is too short for it; the buttons stay below it.
            Flickable {
                objectName: "topic-form"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(form.implicitHeight, Math.max(160, root.windowHeight * 0.85 - 150))
                contentHeight: form.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                ColumnLayout {
                    id: form
                    width: parent.width
                    spacing: 12

                    // Create: the "Team Topic" switch, when team topics are available.
                    Rectangle {
                        id: teamControl
                        objectName: "topic-team-control"
                        visible: !root.model.editing && root.model.teamCreateOffered
                        Layout.fillWidth: true
                        implicitHeight: teamColumn.implicitHeight + 24
                        radius: 12
                        color: root.model.teamTopic ? Qt.rgba(ComponentTheme.primary.r, ComponentTheme.primary.g, ComponentTheme.primary.b, 0.08) : "transparent"
                        border.width: 1
                        border.color: root.model.teamTopic ? ComponentTheme.primary : ComponentTheme.cardBorder
                        opacity: root.model.saving ? 0.6 : 1
                        Accessible.role: Accessible.Button
                        Accessible.name: L10n.t.teamTopicSwitchLabel
                        Accessible.checkable: true
                        Accessible.checked: root.model.teamTopic
                        TapHandler { enabled: !root.model.saving; onTapped: root.model.teamTopic = !root.model.teamTopic }
                        ColumnLayout {
                            id: teamColumn
                            x: 12; y: 12
                            width: parent.width - 24
                            spacing: 6
                            RowLayout {
                                Layout.fillWidth: true
                                Text {
                                    Layout.fillWidth: true
                                    text: L10n.t.teamTopicSwitchLabel
                                    textFormat: Text.PlainText
                                    font.pixelSize: 14
                                    font.weight: Font.DemiBold
                                    color: ComponentTheme.text
                                }
                                RoziSwitch {
                                    objectName: "topic-team-switch"
                                    value: root.model.teamTopic
                                    interactive: !root.model.saving
                                    onToggled: function(value) { root.model.teamTopic = value }
                                }
                            }
                            Text {
                                objectName: "topic-team-notice"
                                visible: root.model.teamTopic
                                Layout.fillWidth: true
                                wrapMode: Text.Wrap
                                text: root.model.access === "restricted" ? L10n.t.sharedTopicCreateAccessNotice : L10n.t.teamTopicCreateNotice
                                textFormat: Text.PlainText
                                font.pixelSize: 13
                                color: ComponentTheme.textSecondary
                            }
                        }
                    }

                    // Team topics: who can see it.
                    ColumnLayout {
                        objectName: "topic-team-access"
                        visible: root.model.showsAccess
                        Layout.fillWidth: true
                        spacing: 4
                        SharedTopicAccessChoice {
                            Layout.fillWidth: true
                            value: root.model.access
                            enabled: root.model.accessChoiceEnabled
                            onChosen: function(value) {
                                // Opening an existing topic to the whole team clears its people list: asked first.
                                if (root.model.editingTeam && value === "everyone") wholeTeamConfirmation.open()
                                else root.model.chooseAccess(value)
                            }
                        }
                        Item {
                            Layout.fillWidth: true
                            implicitHeight: 24
                            BusyIndicator {
                                objectName: "topic-team-access-loading"
                                visible: root.model.loadingAccess
                                running: visible
                                width: 20; height: 20
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                        RowLayout {
                            visible: root.model.accessLoadFailed
                            Layout.fillWidth: true
                            Text {
                                Layout.fillWidth: true
                                wrapMode: Text.Wrap
                                text: L10n.t.sharedTopicAccessLoadFailed
                                textFormat: Text.PlainText
                                color: ComponentTheme.errorRed
                            }
                            Button {
                                objectName: "shared-topic-edit-access-retry"
                                flat: true
                                enabled: !root.model.saving && !root.model.loadingAccess
                                text: L10n.t.sharedTopicTryAgain
                                onClicked: root.model.loadAccess()
                            }
                        }
                        Text {
                            visible: !root.model.accessLoadFailed && root.model.accessModeUnavailable
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: L10n.t.sharedTopicAccessModeUnavailable
                            textFormat: Text.PlainText
                            color: ComponentTheme.textSecondary
                        }
                        Text {
                            objectName: "topic-team-seed-notice"
                            visible: root.model.showsRestrictedSeedNotice
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: L10n.t.sharedTopicRestrictedSeedNotice
                            textFormat: Text.PlainText
                            color: ComponentTheme.textSecondary
                        }
                        Button {
                            objectName: "shared-topic-edit-people"
                            visible: root.model.showsEditPeople
                            enabled: !root.model.saving
                            text: L10n.t.sharedTopicPeople
                            onClicked: peopleSheet.openFor(root.model.teamTopicId)
                        }
                        Button {
                            objectName: "shared-topic-create-pick-people"
                            visible: root.model.showsPickPeople
                            enabled: !root.model.saving && !root.model.loadingAccess && !root.model.accessLoadFailed
                            text: L10n.m.get("sharedTopicPickPeople", [root.model.memberUids.length])
                            onClicked: candidatePicker.openWith(root.model.candidates, root.model.memberLimitForPicker, root.model.memberUids)
                        }
                    }

                    SectionLabel { text: L10n.t.topicName }
                    RoziTextField {
                        id: nameField
                        objectName: "topic-name-field"
                        Layout.fillWidth: true
                        hintText: L10n.t.topicName
                        text: root.model.name
                        fieldEnabled: !root.model.saving
                        errorText: root.model.nameMissing ? L10n.t.pleaseEnterTopicName : ""
                        inputItem.inputMethodHints: Qt.ImhNoAutoUppercase
                        onEdited: function(text) { root.model.name = text }
                    }

                    // From a session: how the values came about, and that the session goes in.
                    Text {
                        objectName: "topic-draft-note"
                        textFormat: Text.PlainText
                        visible: root.model.fromSession
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: !root.model.draftUnavailable ? L10n.t.topicDraftReviewHint
                              : (root.model.draftNote !== "" ? root.model.draftNote : L10n.t.topicDraftFallbackNote)
                        font.pixelSize: 12
                        color: ComponentTheme.textSecondary
                    }
                    Text {
                        visible: root.model.fromSession
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: L10n.t.topicDraftSessionAdded
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: ComponentTheme.textSecondary
                    }
                    // Create: whether the topic's sessions build on each other.
                    ColumnLayout {
                        objectName: "topic-session-context-choice"
                        visible: !root.model.editing
                        Layout.fillWidth: true
                        spacing: 8
                        SectionLabel { Layout.fillWidth: true; wrapMode: Text.Wrap; text: L10n.t.topicSessionContextHeading }
                        ChoiceTile {
                            objectName: "topic-session-context-build"
                            title: L10n.t.topicSessionContextUseTitle
                            body: L10n.t.topicSessionContextUseBody
                            value: true
                        }
                        ChoiceTile {
                            objectName: "topic-session-context-separate"
                            title: L10n.t.topicSessionContextSeparateTitle
                            body: L10n.t.topicSessionContextSeparateBody
                            value: false
                        }
                        Text {
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: L10n.t.topicSessionContextFootnote
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: ComponentTheme.textSecondary
                        }
                    }

                    // Edit: description (behind "Add description" until it has text) and topic context.
                    Button {
                        objectName: "topic-add-description"
                        visible: root.model.editing && !root.model.showDescription
                        flat: true
                        enabled: !root.model.saving
                        text: "\u002B " + L10n.t.addTopicDescription
                        onClicked: {
                            root.model.addDescription()
                            descriptionField.inputItem.forceActiveFocus()
                        }
                    }
                    SectionLabel { visible: descriptionField.visible; text: L10n.t.topicDescription }
                    RoziTextField {
                        id: descriptionField
                        objectName: "topic-description-field"
                        visible: root.model.editing && root.model.showDescription
                        Layout.fillWidth: true
                        hintText: L10n.t.topicDescription
                        text: root.model.description
                        fieldEnabled: !root.model.saving
                        onEdited: function(text) { root.model.description = text }
                    }
                    SectionLabel { visible: root.model.editing || root.model.fromSession; text: L10n.t.topicContext }
                    ColumnLayout {
                        visible: root.model.editing || root.model.fromSession
                        Layout.fillWidth: true
                        spacing: 4
                        TextArea {
                            objectName: "topic-context-field"
                            Layout.fillWidth: true
                            Layout.minimumHeight: 72
                            Layout.maximumHeight: 132
                            wrapMode: TextEdit.Wrap
                            enabled: !root.model.saving
                            placeholderText: L10n.t.topicDraftContextHint
                            text: root.model.topicContext
                            textFormat: TextEdit.PlainText
                            onTextChanged: if (text !== root.model.topicContext) root.model.topicContext = text
                        }
                        Text {
                            objectName: "topic-context-counter"
                            Layout.alignment: Qt.AlignRight
                            text: root.model.topicContext.length + "/" + 20000
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: ComponentTheme.textSecondary
                        }
                    }

                    SectionLabel { text: L10n.t.color }
                    OptionRow {
                        objectName: "topic-color-row"
                        rowKey: "color"
                        itemSize: 48
                        itemRadius: 10
                        count: root.model.paletteColors.length
                        selectedIndex: root.model.colorIndex
                        delegate: Rectangle {
                            id: swatch
                            required property int index
                            readonly property bool selected: root.model.colorIndex === index
                            readonly property var wallpaper: root.model.paletteGradients[index]
                            objectName: "topic-color-option-" + index
                            // A reader's choice among the colours; Tab reaches it and Space or Enter picks it.
                            activeFocusOnTab: !root.model.saving
                            Accessible.role: Accessible.RadioButton
                            Accessible.name: L10n.t.color + " " + (index + 1)
                            Accessible.checkable: true
                            Accessible.checked: selected
                            Accessible.focusable: true
                            Accessible.onPressAction: if (!root.model.saving) root.model.pickColor(index)
                            Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat && !root.model.saving) root.model.pickColor(index) }
                            Keys.onReturnPressed: if (!root.model.saving) root.model.pickColor(index)
                            Keys.onEnterPressed: if (!root.model.saving) root.model.pickColor(index)
                            FocusFrame { visible: swatch.activeFocus; radius: 12 }
                            width: 48; height: 48
                            radius: 10
                            color: "transparent"
                            border.width: selected ? 2.5 : 1
                            border.color: selected ? ComponentTheme.primary : "#D1D5DB"
                            // The colour's wallpaper gradient, under the border.
                            Shape {
                                anchors.fill: parent
                                z: -1
                                ShapePath {
                                    strokeWidth: -1
                                    fillGradient: LinearGradient {
                                        x1: swatch.wallpaper.x1 * 48; y1: swatch.wallpaper.y1 * 48
                                        x2: swatch.wallpaper.x2 * 48; y2: swatch.wallpaper.y2 * 48
                                        GradientStop { position: 0; color: swatch.wallpaper.colors[0] }
                                        GradientStop { position: 0.5; color: swatch.wallpaper.colors[1] }
                                        GradientStop { position: 1; color: swatch.wallpaper.colors[2] }
                                    }
                                    startX: 10; startY: 0
                                    PathLine { x: 38; y: 0 }
                                    PathArc { x: 48; y: 10; radiusX: 10; radiusY: 10 }
                                    PathLine { x: 48; y: 38 }
                                    PathArc { x: 38; y: 48; radiusX: 10; radiusY: 10 }
                                    PathLine { x: 10; y: 48 }
                                    PathArc { x: 0; y: 38; radiusX: 10; radiusY: 10 }
                                    PathLine { x: 0; y: 10 }
                                    PathArc { x: 10; y: 0; radiusX: 10; radiusY: 10 }
                                }
                            }
                            Text {
                                anchors.centerIn: parent
                                visible: parent.selected
                                text: "\uE06C"
                                textFormat: Text.PlainText
                                font.family: ComponentTheme.iconFontFamily
                                font.pixelSize: 20
                                color: root.model.paletteInk[parent.index]
                            }
                            TapHandler { enabled: !root.model.saving; onTapped: root.model.pickColor(parent.index) }
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        SectionLabel { text: L10n.t.icon; Layout.fillWidth: true }
                        RoziSegmentedControl {
                            objectName: "topic-icon-mode"
                            implicitWidth: 200
                            enabled: !root.model.saving
                            segments: [{ value: false, icon: "\uE154", label: L10n.t.topicSettingsIconsLabel },
                                       { value: true, label: root.model.emojiModeGlyph + " " + L10n.t.topicSettingsEmojiLabel }]
                            selected: root.model.emojiMode
                            onActivated: function(value) { root.model.emojiMode = value }
                        }
                    }
                    ColumnLayout {
                        objectName: "topic-emoji-picker"
                        visible: root.model.emojiMode
                        Layout.fillWidth: true
                        spacing: 8
                        Text { text: L10n.t.topicPopularEmojis; font.pixelSize: 13; color: ComponentTheme.textSecondary; textFormat: Text.PlainText }
                        Flow {
                            Layout.fillWidth: true
                            spacing: 8
                            Repeater {
                                model: root.model.popularEmojis
                                delegate: Rectangle {
                                    required property var modelData
                                    required property int index
                                    readonly property bool selected: root.model.emojiMode && root.model.selectedEmoji === modelData
                                    objectName: "topic-emoji-option-" + index
                                    // A reader's choice among the emoji, named by the emoji itself.
                                    activeFocusOnTab: !root.model.saving
                                    Accessible.role: Accessible.RadioButton
                                    Accessible.name: modelData
                                    Accessible.checkable: true
                                    Accessible.checked: selected
                                    Accessible.focusable: true
                                    Accessible.onPressAction: if (!root.model.saving) root.model.pickEmoji(modelData)
                                    Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat && !root.model.saving) root.model.pickEmoji(modelData) }
                                    Keys.onReturnPressed: if (!root.model.saving) root.model.pickEmoji(modelData)
                                    Keys.onEnterPressed: if (!root.model.saving) root.model.pickEmoji(modelData)
                                    FocusFrame { visible: parent.activeFocus; radius: 10 }
                                    width: 40; height: 40
                                    radius: 8
                                    color: selected ? Qt.rgba(root.selectedColor.r, root.selectedColor.g, root.selectedColor.b, 0.2) : root.neutralTile
                                    border.width: selected ? 1.5 : 0
                                    border.color: root.selectedColor
                                    Text { anchors.centerIn: parent; text: parent.modelData; font.family: ComponentTheme.emojiFontFamily; font.pixelSize: 20; textFormat: Text.PlainText }
                                    TapHandler { enabled: !root.model.saving; onTapped: root.model.pickEmoji(parent.modelData) }
                                }
                            }
                        }
                        Text { text: L10n.t.topicEnterAnyEmoji; font.pixelSize: 13; color: ComponentTheme.textSecondary; textFormat: Text.PlainText }
                        TextField {
                            objectName: "topic-emoji-field"
                            Layout.preferredWidth: 96
                            horizontalAlignment: TextInput.AlignHCenter
                            font.pixelSize: 24
                            // The typed emoji in colour; the hint, in words, in the text font.
                            font.family: text.length > 0 ? ComponentTheme.emojiFontFamily : Qt.application.font.family
                            enabled: !root.model.saving
                            placeholderText: L10n.t.topicEmojiHint
                            text: root.model.emojiFieldText
                            onTextEdited: root.model.editEmojiField(text)
                        }
                    }
                    OptionRow {
                        objectName: "topic-icon-row"
                        visible: !root.model.emojiMode
                        rowKey: "icon"
                        itemSize: 40
                        itemRadius: 8
                        maxHeight: 220
                        count: root.model.iconOptions.length
                        selectedIndex: root.model.iconIndex
                        autoExpand: root.model.iconQuery.length > 0
                        header: RoziTextField {
                            objectName: "topic-icon-search"
                            width: parent ? parent.width : 200
                            hintText: L10n.t.search
                            iconText: "\uE151"
                            text: root.model.iconQuery
                            fieldEnabled: !root.model.saving
                            onEdited: function(text) { root.model.iconQuery = text }
                        }
                        delegate: Rectangle {
                            required property int index
                            readonly property bool selected: !root.model.emojiMode && root.model.iconIndex === index
                            objectName: "topic-icon-option-" + index
                            // A reader's choice among the icons; Tab reaches it and Space or Enter picks it.
                            activeFocusOnTab: !root.model.saving
                            Accessible.role: Accessible.RadioButton
                            Accessible.name: L10n.t.icon + " " + (index + 1)
                            Accessible.checkable: true
                            Accessible.checked: selected
                            Accessible.focusable: true
                            Accessible.onPressAction: if (!root.model.saving) root.model.pickIcon(index)
                            Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat && !root.model.saving) root.model.pickIcon(index) }
                            Keys.onReturnPressed: if (!root.model.saving) root.model.pickIcon(index)
                            Keys.onEnterPressed: if (!root.model.saving) root.model.pickIcon(index)
                            FocusFrame { visible: parent.activeFocus; radius: 10 }
                            width: 40; height: 40
                            radius: 8
                            color: selected ? Qt.rgba(root.selectedColor.r, root.selectedColor.g, root.selectedColor.b, 0.2) : root.neutralTile
                            border.width: selected ? 1.5 : 0
                            border.color: root.selectedColor
                            Text {
                                anchors.centerIn: parent
                                text: root.model.iconOptions[parent.index] || ""
                                textFormat: Text.PlainText
                                font.family: ComponentTheme.iconFontFamily
                                font.pixelSize: 24
                                color: parent.selected ? root.selectedColor : ComponentTheme.textSecondary
                            }
                            TapHandler { enabled: !root.model.saving; onTapped: root.model.pickIcon(parent.index) }
                        }
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 8
                Layout.bottomMargin: 16
                spacing: 8
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "topic-cancel"
                    flat: true
                    enabled: !root.model.saving
                    text: L10n.t.cancel
                    onClicked: root.close()
                }
                Button {
                    objectName: "topic-save"
                    enabled: !root.model.saving
                    text: root.model.saving ? L10n.t.saving : (root.model.editing ? L10n.t.save : L10n.t.create)
                    onClicked: root.model.save()
                }
            }
        }
    }

    // The people of a new restricted team topic.
    SharedTopicCandidatePicker {
        id: candidatePicker
        onPicked: function(uids) { root.model.memberUids = uids }
    }

    // Who can see an edited restricted team topic; leaving it closes the dialog.
    SharedTopicPeopleSheet {
        id: peopleSheet
        onLeftTopic: root.close()
        onClosed: root.model.peopleSheetClosed()
    }

    // An existing team topic opened to the whole team.
    EditQuestionDialog {
        id: wholeTeamConfirmation
        objectName: "sharedTopicWholeTeamConfirmation"
        headline: L10n.t.sharedTopicWholeTeamConfirmTitle
        body: L10n.t.sharedTopicWholeTeamConfirmBody
        keepLabel: L10n.t.cancel
        confirmLabel: L10n.t.sharedTopicWholeTeam
        onConfirmed: root.model.chooseAccess("everyone")
    }
}

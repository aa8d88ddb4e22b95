import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// A topic's settings, saved two seconds after the last edit: basic information, the AI context with
// the topic's files,
// the session-context choice, the appearance, the save status and the danger zone. An
// invite-shared topic shows them read-only; a team topic's tab begins with who can see it and its
// own session-context choice. Thin over TopicSettingsTabModel.
Flickable {
    id: root
    // `c` (a colour or its text) at opacity `a`.
    function alpha(c, a) { const k = Qt.lighter(c, 1.0); return Qt.rgba(k.r, k.g, k.b, a) }
    objectName: "topicSettingsTab"
    property TopicSettingsTabModel model
    // A team topic: its id (who can see it leads the tab), the screen's request to show its people
    // (read afresh and scrolled to), and the user having left it.
    property string teamTopicId: ""
    property int peopleFocusRequest: 0
    signal leftTeamTopic()
    onPeopleFocusRequestChanged: root.contentY = 0
    contentHeight: column.implicitHeight + 32
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: Math.min(root.width - 32, 760)
        spacing: 16

        SharedTopicAccessSection {
            visible: root.teamTopicId.length > 0
            topicId: root.teamTopicId
            reloadToken: root.peopleFocusRequest
            onLeftTopic: root.leftTeamTopic()
        }

        // A team topic's sessions building on each other: its creator and the team's admins choose.
        Card {
            objectName: "topicSettingsTeamSessionContext"
            visible: root.teamTopicId.length > 0
            title: L10n.t.topicSessionContextHeading
            TeamTopicSessionContextChoiceModel {
                id: teamChoice
                topicId: root.teamTopicId
            }
            Choice {
                objectName: "topicSettingsTeamSessionContextBuild"
                title: L10n.t.topicSessionContextUseTitle
                body: L10n.t.topicSessionContextUseBody
                selected: teamChoice.value
                saving: teamChoice.saving
                enabled: teamChoice.editable
                onPicked: teamChoice.save(true)
            }
            Choice {
                objectName: "topicSettingsTeamSessionContextSeparate"
                title: L10n.t.topicSessionContextSeparateTitle
                body: L10n.t.topicSessionContextSeparateBody
                selected: !teamChoice.value
                saving: teamChoice.saving
                enabled: teamChoice.editable
                onPicked: teamChoice.save(false)
            }
            Text {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: teamChoice.editable ? L10n.t.topicSessionContextFootnote : L10n.t.topicSessionContextManagedBy
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: ComponentTheme.textSecondary
            }
        }

        Text {
            objectName: "topicSettingsSharedNotice"
            visible: !!root.model && root.model.isShared
            text: "\uE1A4  " + (root.model ? root.model.sharedNotice : "")
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            color: "#3b82f6"
        }

        Card {
            title: L10n.t.topicSettingsBasicInformation
            FieldLabel { text: L10n.t.topicName }
            TextField {
                objectName: "topicSettingsName"
                Accessible.name: L10n.t.topicName
                Layout.fillWidth: true
                enabled: !!root.model && root.model.canEdit
                text: root.model ? root.model.name : ""
                onTextEdited: root.model.setName(text)
            }
            Button {
                objectName: "topicSettingsAddDescription"
                visible: !!root.model && !root.model.showDescription && root.model.canEdit
                flat: true
                text: "\u002B " + L10n.t.addTopicDescription
                onClicked: {
                    root.model.showDescriptionField()
                    description.forceActiveFocus()
                }
            }
            FieldLabel { visible: !!root.model && root.model.showDescription; text: L10n.t.topicDescription }
            TextArea {
                id: description
                objectName: "topicSettingsDescription"
                visible: !!root.model && root.model.showDescription
                Layout.fillWidth: true
                Layout.preferredHeight: 72
                wrapMode: TextEdit.Wrap
                enabled: !!root.model && root.model.canEdit
                text: root.model ? root.model.description : ""
                textFormat: TextEdit.PlainText
                onTextChanged: if (activeFocus && root.model) root.model.setDescription(text)
            }
        }

        Card {
            title: L10n.t.topicSettingsContextTitle
            Text {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: L10n.t.topicSettingsContextHelper
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: ComponentTheme.textSecondary
            }
            TextArea {
                objectName: "topicSettingsContext"
                Accessible.name: L10n.t.topicSettingsContextTitle
                Layout.fillWidth: true
                Layout.preferredHeight: 120
                wrapMode: TextEdit.Wrap
                enabled: !!root.model && root.model.canEdit
                placeholderText: "Example:\n\u2022 Key goals and success metrics\n\u2022 Relevant stakeholders\n\u2022 Vocabulary or acronyms to prioritize\n\u2022 Things to avoid or highlight"
                text: root.model ? root.model.context : ""
                textFormat: TextEdit.PlainText
                onTextChanged: if (activeFocus && root.model) root.model.setContext(text)
            }
            Text {
                Layout.alignment: Qt.AlignRight
                text: (root.model ? root.model.context.length : 0) + "/20000"
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: ComponentTheme.textSecondary
            }
            // The topic's files: only for an own topic of the signed-in user.
            Loader {
                objectName: "topicSettingsFiles"
                Layout.fillWidth: true
                Layout.topMargin: 8
                active: !!root.model && root.model.showFiles
                visible: active
                // Files dropped on the section attach to the topic instead of going to the window.
                sourceComponent: AttachmentDropScope {
                    objectName: "topicSettingsFilesDrop"
                    implicitHeight: filesSection.implicitHeight
                    onPathsDropped: paths => filesSection.attachPaths(paths)
                    ContextAttachmentsSection {
                        id: filesSection
                        width: parent.width
                        parentKind: "topic"
                        parentId: root.model ? root.model.filesParentId : ""
                        host: root.model ? root.model.filesHost : null
                    }
                }
            }
        }

        Card {
            objectName: "topicSettingsSessionContext"
            visible: !!root.model && root.model.showSessionContextChoice
            title: L10n.t.topicSessionContextHeading
            Choice {
                objectName: "topicSettingsSessionContextBuild"
                title: L10n.t.topicSessionContextUseTitle
                body: L10n.t.topicSessionContextUseBody
                selected: !!root.model && root.model.useOtherSessions
                saving: !!root.model && root.model.isSavingSessionContextChoice
                onPicked: root.model.setUseOtherSessions(true)
            }
            Choice {
                objectName: "topicSettingsSessionContextSeparate"
                title: L10n.t.topicSessionContextSeparateTitle
                body: L10n.t.topicSessionContextSeparateBody
                selected: !!root.model && !root.model.useOtherSessions
                saving: !!root.model && root.model.isSavingSessionContextChoice
                onPicked: root.model.setUseOtherSessions(false)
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

        Card {
            title: L10n.t.topicSettingsAppearance
            FieldLabel { text: L10n.t.color }
            Flow {
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    id: colorRepeater
                    model: root.model ? root.model.colors : []
                    // Picked from the keys: the colours are made anew, and the keyboard stays on the
                    // picked one.
                    function pickByKey(index) {
                        root.model.selectColor(index)
                        const swatch = itemAt(index)
                        if (swatch) swatch.forceActiveFocus(Qt.TabFocusReason)
                    }
                    delegate: Rectangle {
                        required property var modelData
                        required property int index
                        objectName: "topicSettingsColor_" + index
                        // A reader's choice among the colours; Tab reaches it and Space, Return or
                        // Enter picks it.
                        activeFocusOnTab: !!root.model && root.model.canEdit
                        Accessible.role: Accessible.RadioButton
                        Accessible.name: L10n.t.color + " " + (index + 1)
                        Accessible.checkable: true
                        Accessible.checked: modelData.selected
                        Accessible.focusable: true
                        Accessible.onPressAction: colorRepeater.pickByKey(index)
                        Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) colorRepeater.pickByKey(index) }
                        Keys.onReturnPressed: (event) => { if (!event.isAutoRepeat) colorRepeater.pickByKey(index) }
                        Keys.onEnterPressed: (event) => { if (!event.isAutoRepeat) colorRepeater.pickByKey(index) }
                        FocusFrame { objectName: "topicSettingsColorFocusRing"; visible: parent.activeFocus; radius: 14 }
                        width: 56; height: 56; radius: 12
                        color: root.alpha(modelData.color, 0.6)
                        border.width: modelData.selected ? 2.5 : 1
                        border.color: modelData.selected ? ComponentTheme.primary : "#d0d0d0"
                        Text {
                            anchors.centerIn: parent
                            visible: modelData.selected
                            text: "\uE06C"
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 20
                            color: "#1f1f1f"
                        }
                        TapHandler { onTapped: root.model.selectColor(index) }
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                FieldLabel { text: L10n.t.icon; Layout.fillWidth: true }
                Repeater {
                    model: [false, true]
                    delegate: Button {
                        required property bool modelData
                        objectName: modelData ? "topicSettingsEmojiMode" : "topicSettingsIconsMode"
                        checkable: true
                        checked: !!root.model && root.model.useEmoji === modelData
                        text: modelData ? "\uD83D\uDE00 " + L10n.t.topicSettingsEmojiLabel : L10n.t.topicSettingsIconsLabel
                        onClicked: root.model.setUseEmoji(modelData)
                    }
                }
            }
            TextField {
                objectName: "topicSettingsIconSearch"
                visible: !!root.model && !root.model.useEmoji
                Layout.fillWidth: true
                enabled: !!root.model && root.model.canEdit
                placeholderText: L10n.t.search
                text: root.model ? root.model.iconQuery : ""
                onTextEdited: root.model.setIconQuery(text)
            }
            Flickable {
                id: iconView
                visible: !!root.model && !root.model.useEmoji
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(iconFlow.implicitHeight, 220)
                contentHeight: iconFlow.implicitHeight
                clip: true
                TileGrid {
                    id: iconFlow
                    objectName: "topicSettingsIcons"
                    width: parent.width
                    view: iconView
                    label: L10n.t.icon
                    tileName: "topicSettingsIcon_"
                    tiles: root.model ? root.model.icons : []
                    iconFont: true
                    onPicked: (index) => root.model.selectIcon(index)
                }
            }
            TileGrid {
                objectName: "topicSettingsEmojis"
                visible: !!root.model && root.model.useEmoji
                Layout.fillWidth: true
                view: root
                label: L10n.t.topicSettingsEmojiLabel
                tileName: "topicSettingsEmoji_"
                tiles: root.model ? root.model.emojis : []
                onPicked: (index) => root.model.selectEmoji(index)
            }
            FieldLabel { visible: !!root.model && root.model.useEmoji; text: L10n.t.customEmojiLabel }
            TextField {
                objectName: "topicSettingsCustomEmoji"
                visible: !!root.model && root.model.useEmoji
                Layout.preferredWidth: 64
                horizontalAlignment: TextInput.AlignHCenter
                font.pixelSize: 24
                font.family: ComponentTheme.emojiFontFamily
                placeholderText: "\uD83D\uDE42"
                enabled: !!root.model && root.model.canEdit
                text: root.model ? root.model.customEmoji : ""
                onTextEdited: root.model.setCustomEmoji(text)
            }
        }

        RowLayout {
            objectName: "topicSettingsStatus"
            visible: !!root.model && root.model.canEdit
            Layout.fillWidth: true
            Layout.preferredHeight: 20
            Item { Layout.fillWidth: true }
            BusyIndicator {
                visible: !!root.model && root.model.statusKind === "saving"
                running: visible
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
            }
            Text {
                visible: !!root.model && root.model.statusKind !== "" && root.model.statusKind !== "saving"
                text: root.model && root.model.statusKind === "saved" ? "\uE06C" : "\uE077"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                color: root.model && root.model.statusKind === "saved" ? ComponentTheme.textSecondary : ComponentTheme.errorRed
            }
            Text {
                objectName: "topicSettingsStatusText"
                Layout.maximumWidth: column.width - 40
                text: root.model ? root.model.statusText : ""
                textFormat: Text.PlainText
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                color: root.model && (root.model.statusKind === "nameRequired" || root.model.statusKind === "error") ? ComponentTheme.errorRed : ComponentTheme.textSecondary
            }
        }

        Rectangle {
            objectName: "topicSettingsDangerZone"
            visible: !!root.model && root.model.canEdit
            Layout.fillWidth: true
            implicitHeight: danger.implicitHeight + 32
            radius: 12
            color: root.alpha(ComponentTheme.errorRed, 0.06)
            border.width: 1
            border.color: root.alpha(ComponentTheme.errorRed, 0.35)
            ColumnLayout {
                id: danger
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
                spacing: 8
                Text { text: L10n.t.topicSettingsDangerZone; font.weight: Font.DemiBold; color: ComponentTheme.errorRed; textFormat: Text.PlainText }
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: L10n.t.topicSettingsDeleteDescription
                    textFormat: Text.PlainText
                    color: ComponentTheme.textSecondary
                }
                Button {
                    objectName: "topicSettingsDelete"
                    text: L10n.t.deleteTopic
                    palette.buttonText: ComponentTheme.errorRed
                    onClicked: root.model.requestDelete()
                }
            }
        }
    }

    component Card: Rectangle {
        default property alias content: body.data
        property string title
        Layout.fillWidth: true
        implicitHeight: body.implicitHeight + 32
        radius: 12
        color: ComponentTheme.card
        border.width: 1
        border.color: ComponentTheme.cardBorder
        ColumnLayout {
            id: body
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
            spacing: 8
            Text { text: title; font.pixelSize: 15; font.weight: Font.DemiBold; color: ComponentTheme.text; textFormat: Text.PlainText }
        }
    }

    component FieldLabel: Text {
        textFormat: Text.PlainText
        font.pixelSize: 13
        font.weight: Font.Medium
        color: ComponentTheme.textSecondary
    }

    component Choice: Rectangle {
        property string title
        property string body
        property bool selected
        property bool saving
        signal picked()
        // A reader's choice of the two; Tab reaches it and Space, Return or Enter picks it.
        activeFocusOnTab: enabled && !saving
        Accessible.role: Accessible.RadioButton
        Accessible.name: title
        Accessible.description: body
        Accessible.checkable: true
        Accessible.checked: selected
        Accessible.focusable: true
        Accessible.onPressAction: if (!saving) picked()
        Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat && !saving) picked() }
        Keys.onReturnPressed: (event) => { if (!event.isAutoRepeat && !saving) picked() }
        Keys.onEnterPressed: (event) => { if (!event.isAutoRepeat && !saving) picked() }
        FocusFrame { visible: parent.activeFocus; radius: 10 }
        Layout.fillWidth: true
        implicitHeight: choiceColumn.implicitHeight + 20
        radius: 8
        opacity: saving ? 0.6 : 1
        color: selected ? root.alpha(ComponentTheme.accent, 0.12) : "transparent"
        border.width: 1
        border.color: selected ? ComponentTheme.accent : ComponentTheme.cardBorder
        ColumnLayout {
            id: choiceColumn
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 10 }
            spacing: 2
            Text { Layout.fillWidth: true; text: title; font.weight: Font.DemiBold; wrapMode: Text.Wrap; color: ComponentTheme.text; textFormat: Text.PlainText }
            Text { Layout.fillWidth: true; text: body; font.pixelSize: 12; wrapMode: Text.Wrap; color: ComponentTheme.textSecondary; textFormat: Text.PlainText }
        }
        TapHandler { onTapped: parent.picked() }
    }

    // The icons or emojis to pick from, one Tab stop: the arrows move the focus ring over the tiles
    // (Up and Down by a row), Space, Return or Enter pick the one it is on, and a reader hears it.
    component TileGrid: Flow {
        id: grid
        property var tiles: []
        property bool iconFont: false
        property string label
        property string tileName
        // The view the grid scrolls in, if any: the ring's tile is kept in sight.
        property Flickable view: null
        property int keyIndex: 0
        signal picked(int index)
        readonly property int columns: Math.max(1, Math.floor((width + spacing) / (40 + spacing)))
        spacing: 8
        activeFocusOnTab: visible && !!root.model && root.model.canEdit && tiles.length > 0
        onActiveFocusChanged: {
            if (!activeFocus) return
            const chosen = tiles.findIndex(tile => tile.selected)
            moveKey(chosen >= 0 ? chosen : 0)
        }
        onTilesChanged: keyIndex = Math.min(keyIndex, Math.max(0, tiles.length - 1))
        function moveKey(to) {
            if (to < 0 || to >= tiles.length) return
            keyIndex = to
            const tile = tileRepeater.itemAt(to)
            if (!view || !tile) return
            const top = tile.mapToItem(view.contentItem, 0, 0).y
            if (top < view.contentY) view.contentY = top
            else if (top + tile.height > view.contentY + view.height) view.contentY = top + tile.height - view.height
        }
        function pickKey(event) {
            if (!event.isAutoRepeat) picked(keyIndex)
        }
        Keys.onLeftPressed: moveKey(keyIndex - 1)
        Keys.onRightPressed: moveKey(keyIndex + 1)
        Keys.onUpPressed: moveKey(keyIndex - columns)
        Keys.onDownPressed: moveKey(keyIndex + columns)
        Keys.onSpacePressed: (event) => pickKey(event)
        Keys.onReturnPressed: (event) => pickKey(event)
        Keys.onEnterPressed: (event) => pickKey(event)
        Accessible.role: Accessible.List
        Accessible.name: label
        Accessible.description: tiles[keyIndex] ? tiles[keyIndex].name : ""
        Repeater {
            id: tileRepeater
            model: grid.tiles
            delegate: Tile {
                required property var modelData
                required property int index
                objectName: grid.tileName + index
                selected: modelData.selected
                glyph: grid.iconFont ? modelData.glyph : modelData.text
                name: modelData.name
                iconFont: grid.iconFont
                onTapped: grid.picked(index)
                FocusFrame { objectName: "topicSettingsTileFocusRing"; visible: grid.activeFocus && grid.keyIndex === index; radius: 10 }
            }
        }
    }

    component Tile: Rectangle {
        property bool selected
        property string glyph
        property string name
        property bool iconFont: false
        signal tapped()
        width: 40; height: 40; radius: 8
        color: selected && root.model ? root.alpha(root.model.selectedColor, 0.2) : "transparent"
        border.width: selected ? 1.5 : 1
        border.color: selected && root.model ? root.model.selectedColor : ComponentTheme.cardBorder
        Accessible.role: Accessible.RadioButton
        Accessible.name: name
        Accessible.checkable: true
        Accessible.checked: selected
        Accessible.onPressAction: tapped()
        Text {
            anchors.centerIn: parent
            text: glyph
            textFormat: Text.PlainText
            font.family: iconFont ? ComponentTheme.iconFontFamily : Qt.application.font.family
            font.pixelSize: iconFont ? 24 : 20
            color: selected && root.model ? root.model.selectedColor : ComponentTheme.text
        }
        TapHandler { onTapped: parent.tapped() }
    }
}

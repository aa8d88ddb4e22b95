import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Where a session is set up before it starts or an import runs: topic, session type, context,
// language, transcript source and whether the audio is saved. It keeps no selection: `model`
// (a SessionConfigurationSelectorModel built by the caller over its own values) says what is shown
// and takes every choice. With a more-options flag the language, source and audio switch sit in
// the more-options area; otherwise the parts are shown flat.
ColumnLayout {
    id: root
    property var model: null
    // The start of the dropdowns' object names ("<prefix>TypeDropdown", …).
    property string namePrefix: "sessionConfig"
    spacing: 16

    // Glyphs of the line-icon font.
    readonly property string plusGlyph: "\uE13D"
    readonly property string contextGlyph: "\uE0CC"
    readonly property string languageGlyph: "\uE0E8"
    readonly property string topicGlyph: "\uE0D7"
    readonly property string teamGlyph: "\uE1A4"
    readonly property string deviceGlyph: "\uE1CD"
    readonly property string omiGlyph: "\uE1AD"
    readonly property string micGlyph: "\uE118"

    readonly property bool labelled: model ? model.labelled : false

    signal sessionTypePickerRequested()
    signal languagePickerRequested()

    Connections {
        target: root.model
        function onSessionTypePickerRequested() { root.sessionTypePickerRequested() }
        function onLanguagePickerRequested() { root.languagePickerRequested() }
    }

    function entryAt(list, index) { return index >= 0 && index < list.length ? list[index] : null }

    component TopicDropdown: CustomDropdown {
        objectName: root.namePrefix + "TopicDropdown"
        readonly property var selectedEntry: root.entryAt(items, root.model.topicIndex)
        items: root.model.topicEntries
        value: selectedEntry
        fieldEnabled: !root.model.topicBusy
        labelText: root.labelled ? L10n.t.topic : ""
        Accessible.name: L10n.t.topic
        searchThreshold: root.model.topicSearchThreshold
        searchTextOf: function(item) { return item.search }
        alwaysShowInSearch: function(item) { return item.kind === "create" }
        itemLabel: function(item) { return item.label }
        // Each topic's own icon (glyph or emoji) in its colour.
        itemIcon: function(item) { return item.kind === "create" ? root.plusGlyph : item.kind === "topic" ? (item.iconText || root.topicGlyph) : "" }
        itemIconIsEmoji: function(item) { return item.kind === "topic" && !!item.iconText && !!item.iconIsEmoji }
        itemIconColor: function(item) { return item.color ? (ComponentTheme.dark && item.darkColor ? item.darkColor : item.color) : ComponentTheme.text }
        itemBadge: function(item) { return item.team ? root.teamGlyph : "" }
        fieldIcon: {
            const e = selectedEntry
            if (e && e.kind === "topic") return e.iconText || root.topicGlyph
            return root.labelled ? "" : root.topicGlyph
        }
        fieldIconIsEmoji: !!selectedEntry && selectedEntry.kind === "topic" && !!selectedEntry.iconText && !!selectedEntry.iconIsEmoji
        fieldIconColor: selectedEntry && selectedEntry.color ? (ComponentTheme.dark && selectedEntry.darkColor ? selectedEntry.darkColor : selectedEntry.color)
                                                             : ComponentTheme.onSurfaceVariant
        fieldBusy: root.model.topicBusy && selectedEntry !== null && !!selectedEntry.team
        onActivated: function(item) { root.model.chooseTopic(item.key) }
    }

    component LanguageDropdown: CustomDropdown {
        objectName: root.namePrefix + "LanguageDropdown"
        items: root.model.languageEntries
        value: root.entryAt(items, root.model.languageIndex)
        fieldEnabled: root.model.languageEnabled
        labelText: root.labelled ? L10n.t.language : ""
        Accessible.name: L10n.t.language
        searchThreshold: 8
        alwaysShowInSearch: function(item) { return item.key === "picker:customize" }
        // The closed field says why it is fixed when the engine transcribes English only.
        itemLabel: function(item) { return value && item.key === value.key ? root.model.languageClosedText : item.label }
        fieldIcon: root.labelled ? "" : root.languageGlyph
        onActivated: function(item) { root.model.chooseLanguage(item.key) }
    }

    component ContextDropdown: CustomDropdown {
        objectName: root.namePrefix + "ContextDropdown"
        items: root.model.contextEntries
        value: root.entryAt(items, root.model.contextIndex)
        labelText: root.labelled ? L10n.t.context : ""
        Accessible.name: L10n.t.context
        searchThreshold: root.model.contextSearchThreshold
        searchTextOf: function(item) { return item.search }
        alwaysShowInSearch: function(item) { return item.kind === "create" }
        itemLabel: function(item) { return item.label }
        itemIcon: function(item) { return item.kind === "create" ? root.plusGlyph : "" }
        itemTrailing: function(item) { return item.isDefault ? L10n.t["default"] : "" }
        fieldIcon: root.labelled ? "" : root.contextGlyph
        onActivated: function(item) { root.model.chooseContext(item.key) }
    }

    component SourceDropdown: CustomDropdown {
        objectName: root.namePrefix + "SourceDropdown"
        items: [{ key: "microphone", label: L10n.t.audioSourceThisDevice, icon: root.deviceGlyph },
                { key: "omi", label: L10n.t.audioSourceOmi, icon: root.omiGlyph }]
        value: items[root.model.transcriptSource === "omi" ? 1 : 0]
        itemLabel: function(item) { return item.label }
        itemIcon: function(item) { return item.icon }
        fieldIcon: value.icon
        onActivated: function(item) { root.model.chooseTranscriptSource(item.key) }
    }

    component SaveAudioCard: Rectangle {
        objectName: "session_audio_recording_control"
        implicitHeight: cardColumn.implicitHeight + 24
        radius: 10
        color: ComponentTheme.card
        border.width: 1
        border.color: ComponentTheme.cardBorder
        // The switch is the reader's and the keyboard's control; the card groups it with its words.
        Accessible.role: Accessible.Grouping
        Accessible.name: L10n.t.saveSessionAudio
        MouseArea {
            Accessible.ignored: true
            anchors.fill: parent
            cursorShape: RoziStyle.clickCursor(true)
            onClicked: root.model.requestAudioRecordingChange(!root.model.saveAudio)
        }
        ColumnLayout {
            id: cardColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 6
            RowLayout {
                spacing: 10
                Text {
                    text: root.micGlyph
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 18
                    color: ComponentTheme.onSurfaceVariant
                }
                Text {
                    Layout.fillWidth: true
                    text: L10n.t.saveSessionAudio
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.weight: 600
                    color: ComponentTheme.text
                }
                RoziSwitch {
                    objectName: "session-audio-recording-switch"
                    Accessible.name: L10n.t.saveSessionAudio
                    value: root.model.saveAudio
                    onToggled: function(value) { root.model.requestAudioRecordingChange(value) }
                }
            }
            Text {
                objectName: "session-audio-recording-consent"
                Layout.fillWidth: true
                visible: root.model.saveAudio
                text: L10n.t.audioRecordingConsentWarning
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 12
                color: ComponentTheme.textSecondary
            }
        }
    }

    // ---- the parts, top to bottom; each one is only made while it is shown.
    Loader {
        Layout.fillWidth: true
        active: root.model !== null && root.model.sourceOnTop
        visible: active
        sourceComponent: SourceDropdown {}
    }
    Loader {
        Layout.fillWidth: true
        active: root.model !== null && root.model.saveAudioOnTop
        visible: active
        sourceComponent: SaveAudioCard {}
    }
    Loader {
        Layout.fillWidth: true
        active: root.model !== null && root.model.topicShown
        visible: active
        sourceComponent: TopicDropdown {}
    }
    CustomDropdown {
        id: typeDropdown
        objectName: root.namePrefix + "TypeDropdown"
        Layout.fillWidth: true
        visible: root.model !== null && root.model.typeShown
        readonly property var selectedEntry: root.model ? root.entryAt(items, root.model.typeIndex) : null
        items: root.model ? root.model.typeEntries : []
        value: selectedEntry
        labelText: root.labelled ? L10n.t.sessionType : ""
        Accessible.name: L10n.t.sessionType
        itemLabel: function(item) { return item.label }
        itemIcon: function(item) { return item.icon }
        fieldIcon: selectedEntry ? selectedEntry.icon : ""
        onActivated: function(item) { root.model.chooseType(item.key) }
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        visible: root.model !== null && root.model.languageAndContextInRow
        Loader {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            active: parent.visible
            sourceComponent: LanguageDropdown {}
        }
        Loader {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            active: parent.visible
            sourceComponent: ContextDropdown {}
        }
    }
    Loader {
        Layout.fillWidth: true
        active: root.model !== null && root.model.languageShown
        visible: active
        sourceComponent: LanguageDropdown {}
    }
    Loader {
        Layout.fillWidth: true
        active: root.model !== null && root.model.contextShown
        visible: active
        sourceComponent: ContextDropdown {}
    }

    AbstractButton {
        objectName: "session-config-more-options"
        Layout.fillWidth: true
        visible: root.model !== null && root.model.moreOptionsShown
        implicitHeight: 44
        Accessible.role: Accessible.Button
        Accessible.name: root.model ? root.model.moreOptionsLabel : ""
        Accessible.checkable: true
        Accessible.checked: root.model !== null && root.model.moreOptionsExpanded
        HoverHandler { cursorShape: RoziStyle.clickCursor(true) }
        onClicked: root.model.toggleMoreOptions()
        contentItem: RowLayout {
            spacing: 6
            Text {
                text: root.model ? root.model.moreOptionsLabel : ""
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: 600
                color: ComponentTheme.text
            }
            Text {
                text: root.model && root.model.moreOptionsExpanded ? "\uE070" : "\uE06D"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 16
                color: ComponentTheme.textSecondary
            }
            Item { Layout.fillWidth: true }
        }
    }
    ColumnLayout {
        objectName: root.namePrefix + "MoreSection"
        Layout.fillWidth: true
        visible: root.model !== null && root.model.moreOptionsShown && root.model.moreOptionsExpanded
        spacing: 16
        Loader {
            Layout.fillWidth: true
            active: parent.visible && !root.model.languageDetected
            visible: active
            sourceComponent: LanguageDropdown {}
        }
        Loader {
            Layout.fillWidth: true
            active: parent.visible && root.model.sourceInMoreOptions
            visible: active
            sourceComponent: SourceDropdown {}
        }
        Loader {
            Layout.fillWidth: true
            active: parent.visible && root.model.saveAudioInMoreOptions
            visible: active
            sourceComponent: SaveAudioCard {}
        }
    }
}

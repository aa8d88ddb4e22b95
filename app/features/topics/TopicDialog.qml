import QtQuick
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

    Connections {
        target: root.model
        function onFinished() { root.close() }
    }

    // Section labels.
    component SectionLabel: Text {
        font.pixelSize: 14
        font.weight: Font.DemiBold
        color: ComponentTheme.text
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
        TapHandler { enabled: !root.model.saving; onTapped: root.model.useOtherSessions = tile.value }
        ColumnLayout {
            id: tileText
            x: 12; y: 10
            width: parent.width - 24
            spacing: 2
            Text { Layout.fillWidth: true; text: tile.title; font.pixelSize: 14; font.weight: Font.DemiBold; color: ComponentTheme.text; wrapMode: Text.Wrap }
            Text { Layout.fillWidth: true; text: tile.body; font.pixelSize: 13; color: ComponentTheme.textSecondary; wrapMode: Text.Wrap }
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
                            onTextChanged: if (text !== root.model.topicContext) root.model.topicContext = text
                        }
                        Text {
                            objectName: "topic-context-counter"
                            Layout.alignment: Qt.AlignRight
                            text: root.model.topicContext.length + "/" + 20000
                            font.pixelSize: 12
                            color: ComponentTheme.textSecondary
                        }
                    }

                    SectionLabel { text: L10n.t.color }
                    Flow {
                        objectName: "topic-color-row"
                        Layout.fillWidth: true
                        spacing: 8
                        Repeater {
                            model: root.model.paletteColors
                            delegate: Rectangle {
                                required property var modelData
                                required property int index
                                readonly property bool selected: root.model.colorIndex === index
                                objectName: "topic-color-option-" + index
                                width: 48; height: 48
                                radius: 10
                                color: modelData
                                border.width: selected ? 2.5 : 1
                                border.color: selected ? ComponentTheme.primary : "#D1D5DB"
                                Text {
                                    anchors.centerIn: parent
                                    visible: parent.selected
                                    text: "\uE06C"
                                    font.family: ComponentTheme.iconFontFamily
                                    font.pixelSize: 20
                                    color: root.model.paletteInk[parent.index]
                                }
                                TapHandler { enabled: !root.model.saving; onTapped: root.model.pickColor(parent.index) }
                            }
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
}

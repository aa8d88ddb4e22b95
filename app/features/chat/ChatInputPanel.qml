import QtQuick
import QtQuick.Layouts
import Rozi

// The panel over the bottom of a chat pane: the input card with the message field, the send
// button and any trailing controls; below it the follow-up chips (with the more button), else as
// many suggested prompt chips as fit in two rows, the more button after the last one.
Item {
    id: root
    property alias text: input.text
    // {label, ...} per quick prompt, in the host's order; empty gives the three default prompts.
    property var quickPrompts: []
    property var followUps: []
    property bool followUpFromSuggestion: false
    // Identity of the answer (or suggestion) the follow-ups belong to.
    property string followUpSource
    property color backgroundColor: ComponentTheme.background
    // Narrow (mobile) layouts: a prompts button after the input card.
    property bool showsPromptsButton: false
    property alias inputObjectName: input.fieldObjectName
    default property alias trailingControls: trailing.data
    // Send `text`: the field's text, or a default prompt's label (which the host puts into the field).
    signal send(string text)
    signal showPrompts()
    // A quick prompt was chosen (its entry of `quickPrompts`).
    signal quickPromptChosen(var option)
    signal followUpChosen(string question)

    readonly property bool hasText: input.text.trim().length > 0
    readonly property real labelSize: 14.5 * ComponentTheme.textScale - 1.5
    readonly property var entries: quickPrompts && quickPrompts.length > 0
        ? quickPrompts.map(option => ({ label: option.label, option: option }))
        : [L10n.t.summarizeKeyPoints, L10n.t.keyDecisions, L10n.t.whatAreTheActionItems].map(label => ({ label: label, option: null }))
    readonly property real moreWidth: measure(L10n.t.more, 500) + 24 + 4 + labelSize * 14 / 12 + 2 + 6
    readonly property var rows: ChatMessageActions.promptChipRows(
        entries.map(entry => measure(entry.label, 400) + 24 + labelSize + 4 + 2 + 6), Math.max(0, width - 24), moreWidth)
    readonly property string followUpSetKey: ChatMessageActions.followUpSetKey(followUpSource, followUps || [])

    implicitHeight: content.implicitHeight + 18 + 12

    function measure(label, weight) {
        return ChatMessageActions.labelWidth(label, root.labelSize, weight)
    }
    function submit() {
        if (input.text.length > 0) root.send(input.text)
    }
    function choose(entry) {
        if (entry.option) {
            root.quickPromptChosen(entry.option)
        } else {
            // The host owns the field's text: it takes the label as the typed text and sends it.
            root.send(entry.label)
        }
    }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(root.backgroundColor.r, root.backgroundColor.g, root.backgroundColor.b, 0) }
            GradientStop { position: 0.4; color: root.backgroundColor }
            GradientStop { position: 1; color: root.backgroundColor }
        }
    }
    // Taps on the lower part never reach the chat list behind the panel.
    MouseArea {
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: parent.height * 0.6
    }

    ColumnLayout {
        id: content
        anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: 12; rightMargin: 12; topMargin: 18 }
        spacing: 12
        RowLayout {
            objectName: "chatInputRow"
            Layout.fillWidth: true
            spacing: 8
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: Math.max(input.implicitHeight, 36) + 12
                color: ComponentTheme.card
                border.color: ComponentTheme.cardBorder
                radius: 14
                RowLayout {
                    anchors { fill: parent; leftMargin: 8; rightMargin: 8; topMargin: 6; bottomMargin: 6 }
                    spacing: 4
                    ChatMessageInput {
                        id: input
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        onSubmitted: root.submit()
                    }
                    Rectangle {
                        objectName: "chatSendButton"
                        Layout.alignment: Qt.AlignBottom
                        implicitWidth: 36
                        implicitHeight: 36
                        radius: 18
                        color: root.hasText ? ComponentTheme.accentFill : (ComponentTheme.dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.04))
                        Behavior on color { ColorAnimation { duration: 150 } }
                        Accessible.role: Accessible.Button
                        Accessible.name: L10n.t.chat
                        Accessible.focusable: true
                        Accessible.onPressAction: root.submit()
                        activeFocusOnTab: true
                        Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) root.submit() }
                        Keys.onReturnPressed: root.submit()
                        Keys.onEnterPressed: root.submit()
                        border.width: activeFocus ? 2 : 0
                        border.color: ComponentTheme.focusAccent
                        Text {
                            anchors.centerIn: parent
                            text: "\uE049"
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 18
                            color: root.hasText ? "white" : (ComponentTheme.dark ? Qt.rgba(1, 1, 1, 0.3) : Qt.rgba(0, 0, 0, 0.22))
                        }
                        TapHandler { onTapped: root.submit() }
                    }
                }
            }
            Row {
                id: trailing
                spacing: 8
                visible: implicitWidth > 0
            }
            Rectangle {
                objectName: "chatPromptsButton"
                visible: root.showsPromptsButton
                implicitWidth: 40
                implicitHeight: 40
                radius: 20
                color: "transparent"
                border.width: 1.5
                border.color: ComponentTheme.primary
                Accessible.role: Accessible.Button
                Accessible.name: L10n.t.quickPrompts
                Accessible.focusable: true
                Accessible.onPressAction: root.showPrompts()
                activeFocusOnTab: true
                Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) root.showPrompts() }
                Keys.onReturnPressed: root.showPrompts()
                Keys.onEnterPressed: root.showPrompts()
                FocusFrame { visible: parent.activeFocus; radius: 22 }
                Text {
                    anchors.centerIn: parent
                    text: "\uE357"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 20
                    color: ComponentTheme.primary
                }
                TapHandler { onTapped: root.showPrompts() }
            }
        }

        FollowUpChips {
            objectName: "chatInputFollowUps"
            visible: (root.followUps || []).length > 0
            Layout.fillWidth: true
            Layout.maximumHeight: 400
            followUps: root.followUps
            isSuggestion: root.followUpFromSuggestion
            // A new set of follow-ups starts its entrance afresh.
            property string setKey: root.followUpSetKey
            onSetKeyChanged: { animate = false; animate = true }
            onSelected: question => root.followUpChosen(question)
            MoreButton { objectName: (root.followUps || []).length > 0 ? "chatMoreButton" : "" }
        }

        // Two fixed rows, each with a chip for every prompt, shown in the row the placing puts it
        // in: a new placing (a resize, the width arriving) only shows and hides chips, and no chip
        // is made inside a row that may go while it is being made (the chat column is made
        // asynchronously).
        Column {
            objectName: "chatInputPrompts"
            visible: (root.followUps || []).length === 0
            Layout.fillWidth: true
            spacing: 8
            ChipRow { row: 0 }
            ChipRow { row: 1 }
        }
    }

    component ChipRow: Row {
        id: chipRow
        required property int row
        readonly property var members: root.rows[row] || []
        readonly property bool last: row === root.rows.length - 1
        visible: row < root.rows.length
        spacing: 8
        Repeater {
            model: root.entries.length
            delegate: PromptChip {
                required property int index
                readonly property bool placed: chipRow.members.indexOf(index) >= 0
                visible: placed
                objectName: placed ? "chatSuggestedPrompt_" + index : ""
                label: root.entries[index] ? root.entries[index].label : ""
                width: Math.min(implicitWidth, root.width - 24 - (chipRow.last ? root.moreWidth + 8 : 0))
                onTapped: root.choose(root.entries[index])
            }
        }
        MoreButton {
            visible: chipRow.last
            objectName: chipRow.visible && chipRow.last && (root.followUps || []).length === 0 ? "chatMoreButton" : ""
        }
    }

    component MoreButton: Rectangle {
        id: more
        readonly property bool highlighted: moreHover.hovered || activeFocus
        activeFocusOnTab: true
        implicitWidth: moreRow.implicitWidth + 24
        implicitHeight: moreRow.implicitHeight + 12
        radius: 16
        color: highlighted ? ComponentTheme.surfaceContainerHighest : ComponentTheme.card
        border.color: activeFocus ? ComponentTheme.focusAccent : highlighted ? ComponentTheme.outline : ComponentTheme.cardBorder
        border.width: activeFocus ? 2 : 1
        Accessible.role: Accessible.Button
        Accessible.name: L10n.t.more
        Row {
            id: moreRow
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            Text {
                text: L10n.t.more
                textFormat: Text.PlainText
                font.pixelSize: root.labelSize
                font.weight: 500
                color: ComponentTheme.text
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "\uE06D"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: root.labelSize * 14 / 12
                color: ComponentTheme.textSecondary
            }
        }
        HoverHandler { id: moreHover }
        TapHandler { onTapped: root.showPrompts() }
        Keys.onReturnPressed: (event) => { if (!event.isAutoRepeat) root.showPrompts() }
        Keys.onEnterPressed: (event) => { if (!event.isAutoRepeat) root.showPrompts() }
        Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) root.showPrompts() }
        Accessible.onPressAction: root.showPrompts()
    }
}

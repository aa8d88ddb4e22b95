import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The custom session type dialog in two steps: describe (the two texts, then Continue asks Rozi
// to interpret them) and preview (name, icon, base type, the notes outline and quick prompts, then
// Save). Shows the state the opener hands it and closes when that state finishes; every rule is the
// state's (CustomSessionTypeDialogState).
ResponsiveDialog {
    id: root
    objectName: "customSessionTypeDialog"
    property var dialogState: null
    // The opener whose requests this dialog shows.
    property var source: AppShell.customSessionTypeDialogs
    readonly property bool preview: !!dialogState && dialogState.previewStep

    // Shows `dialogState` (the opener hands it over).
    function show(dialogState) {
        root.dialogState = dialogState
        aboutField.text = dialogState.about
        notesField.text = dialogState.notes
        nameField.text = dialogState.name
        root.open()
    }
    // The keyboard starts in the first text of the step shown.
    onOpened: if (!root.preview) aboutField.takeFocus()
    Connections {
        target: root.source
        function onDialogRequested(dialogState) { root.show(dialogState) }
    }
    Connections {
        target: root.dialogState
        function onFinished() { root.close() }
        // The interpreter's name replaces the field's text.
        function onChanged() { if (root.dialogState && nameField.text !== root.dialogState.name) nameField.text = root.dialogState.name }
    }
    onClosed: {
        if (dialogState) dialogState.cancel()
        dialogState = null
    }
    // A view torn down while open (the dashboard replaced at a sign-out) gets no closed signal; its
    // dialog ends too, or the next one could never open.
    Component.onDestruction: if (dialogState) dialogState.cancel()

    RoziModal {
        id: modal
        headline: root.dialogState && root.dialogState.editing ? L10n.t.customSessionTypeEditTitle : L10n.t.customSessionTypeCreateTitle
        size: RoziModalSize.medium
        onDismissed: root.close()

        ScrollView {
            id: scroller
            width: parent.width
            height: Math.min(steps.implicitHeight + 24, root.windowHeight * 0.85 - 80)
            contentWidth: availableWidth
            clip: true

            ColumnLayout {
                id: steps
                x: 24
                width: scroller.availableWidth - 48
                spacing: 16

                // ---- describe
                ColumnLayout {
                    objectName: "cst-describe-step"
                    Layout.fillWidth: true
                    visible: !root.preview
                    spacing: 12
                    Text {
                        Layout.fillWidth: true
                        text: L10n.t.customSessionTypeDescribeIntro
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 14
                        color: ComponentTheme.textSecondary
                    }
                    DescriptionField {
                        id: aboutField
                        objectName: "cst-about-field"
                        Layout.fillWidth: true
                        label: L10n.t.customSessionTypeAboutLabel
                        hintText: L10n.t.customSessionTypeAboutHint
                        fieldEnabled: !!root.dialogState && !root.dialogState.interpreting
                        onTextChanged: if (root.dialogState) root.dialogState.about = text
                    }
                    Text {
                        objectName: "cst-about-min-length"
                        Layout.fillWidth: true
                        visible: !!root.dialogState && root.dialogState.aboutTooShort
                        text: L10n.t.customSessionTypeAboutMinLength
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        color: ComponentTheme.textSecondary
                    }
                    DescriptionField {
                        id: notesField
                        objectName: "cst-notes-field"
                        Layout.fillWidth: true
                        label: L10n.t.customSessionTypeNotesRequestLabel
                        hintText: L10n.t.customSessionTypeNotesRequestHint
                        fieldEnabled: !!root.dialogState && !root.dialogState.interpreting
                        onTextChanged: if (root.dialogState) root.dialogState.notes = text
                    }
                    Text {
                        objectName: "cst-interpreting-status"
                        Layout.fillWidth: true
                        visible: !!root.dialogState && root.dialogState.interpreting
                        text: L10n.t.customSessionTypeInterpreting
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        color: ComponentTheme.textSecondary
                    }
                    Text {
                        objectName: "cst-interpret-error"
                        Layout.fillWidth: true
                        visible: !!root.dialogState && root.dialogState.interpretationFailed
                        text: L10n.t.customSessionTypeInterpretError
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 13
                        color: ComponentTheme.errorRed
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Item { Layout.fillWidth: true }
                        Button {
                            objectName: "cst-cancel"
                            flat: true
                            text: L10n.t.cancel
                            enabled: !!root.dialogState && !root.dialogState.interpreting
                            onClicked: root.close()
                        }
                        RoziPrimaryButton {
                            id: continueButton
                            objectName: "cst-continue"
                            label: root.dialogState && root.dialogState.interpreting ? ""
                                   : (root.dialogState && root.dialogState.interpretationFailed ? L10n.t.tryAgain : L10n.t.continueButton)
                            hasAction: !!root.dialogState && root.dialogState.canContinue
                            onClicked: root.dialogState.continueToPreview()
                            BusyIndicator {
                                objectName: "cst-continue-progress"
                                anchors.centerIn: parent
                                width: 20
                                height: 20
                                visible: running
                                running: !!root.dialogState && root.dialogState.interpreting
                            }
                        }
                    }
                }

                // ---- preview
                ColumnLayout {
                    objectName: "cst-preview-step"
                    Layout.fillWidth: true
                    visible: root.preview
                    spacing: 12
                    Text {
                        Layout.fillWidth: true
                        text: L10n.t.customSessionTypePreviewIntro
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 14
                        color: ComponentTheme.textSecondary
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        AbstractButton {
                            id: iconButton
                            objectName: "cst-icon-button"
                            Layout.alignment: Qt.AlignTop
                            Layout.topMargin: 22
                            implicitWidth: 48
                            implicitHeight: 48
                            hoverEnabled: true
                            Accessible.name: L10n.t.icon
                            ToolTip.visible: hovered
                            ToolTip.text: L10n.t.icon
                            HoverHandler { cursorShape: RoziStyle.clickCursor(true) }
                            background: Rectangle {
                                radius: 10
                                color: ComponentTheme.secondaryBackground
                                border.color: ComponentTheme.cardBorder
                                border.width: 1
                            }
                            contentItem: Text {
                                text: root.dialogState ? root.dialogState.iconGlyph : ""
                                textFormat: Text.PlainText
                                font.family: ComponentTheme.iconFontFamily
                                font.pixelSize: 22
                                color: ComponentTheme.accent
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                            onClicked: root.dialogState.toggleIconChoices()
                        }
                        RoziTextField {
                            id: nameField
                            objectName: "cst-name-field"
                            Layout.fillWidth: true
                            label: L10n.t.customSessionTypeNameLabel
                            maxLength: 50
                            errorText: root.dialogState ? root.dialogState.nameError : ""
                            onTextChanged: if (root.dialogState) root.dialogState.name = text
                        }
                    }
                    Flow {
                        objectName: "cst-icon-choices"
                        Layout.fillWidth: true
                        visible: !!root.dialogState && root.dialogState.iconChoicesOpen
                        spacing: 8
                        Repeater {
                            model: root.dialogState ? root.dialogState.iconChoices : []
                            delegate: AbstractButton {
                                id: iconChoice
                                required property var modelData
                                objectName: "cst-icon-" + modelData.key
                                implicitWidth: 40
                                implicitHeight: 40
                                HoverHandler { cursorShape: RoziStyle.clickCursor(true) }
                                background: Rectangle {
                                    radius: 8
                                    color: ComponentTheme.secondaryBackground
                                    border.width: root.dialogState && root.dialogState.iconKey === iconChoice.modelData.key ? 2 : 1
                                    border.color: root.dialogState && root.dialogState.iconKey === iconChoice.modelData.key
                                                  ? ComponentTheme.accent : ComponentTheme.cardBorder
                                }
                                contentItem: Text {
                                    text: iconChoice.modelData.glyph
                                    textFormat: Text.PlainText
                                    font.family: ComponentTheme.iconFontFamily
                                    font.pixelSize: 18
                                    color: ComponentTheme.icon
                                    horizontalAlignment: Text.AlignHCenter
                                    verticalAlignment: Text.AlignVCenter
                                }
                                onClicked: root.dialogState.chooseIcon(modelData.key)
                            }
                        }
                    }
                    ItemDelegate {
                        objectName: "cst-treated-like"
                        Layout.fillWidth: true
                        leftPadding: 0
                        rightPadding: 0
                        contentItem: RowLayout {
                            spacing: 8
                            Text {
                                objectName: "cst-treated-like-text"
                                Layout.fillWidth: true
                                text: root.dialogState ? L10n.m.get("customSessionTypeTreatedLike", [root.dialogState.baseSessionTypeName]) : ""
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: 14
                                font.weight: Font.Medium
                                color: ComponentTheme.text
                            }
                            Text {
                                text: root.dialogState && root.dialogState.baseChoicesOpen ? "\uE070" : "\uE06D"
                                textFormat: Text.PlainText
                                font.family: ComponentTheme.iconFontFamily
                                font.pixelSize: 14
                                color: ComponentTheme.textSecondary
                            }
                        }
                        onClicked: root.dialogState.toggleBaseChoices()
                    }
                    Text {
                        Layout.fillWidth: true
                        Layout.topMargin: -8
                        text: L10n.t.customSessionTypeTreatedLikeHelp
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        color: ComponentTheme.textSecondary
                    }
                    ColumnLayout {
                        objectName: "cst-base-choices"
                        Layout.fillWidth: true
                        visible: !!root.dialogState && root.dialogState.baseChoicesOpen
                        spacing: 0
                        Repeater {
                            model: root.dialogState ? root.dialogState.baseChoices : []
                            delegate: ItemDelegate {
                                id: baseChoice
                                required property var modelData
                                readonly property bool chosen: !!root.dialogState && root.dialogState.baseSessionType === modelData.id
                                objectName: "cst-base-" + modelData.id
                                Layout.fillWidth: true
                                contentItem: RowLayout {
                                    spacing: 8
                                    Text {
                                        Layout.fillWidth: true
                                        text: baseChoice.modelData.name
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        font.pixelSize: 14
                                        font.bold: baseChoice.chosen
                                        color: ComponentTheme.text
                                    }
                                    Text {
                                        visible: baseChoice.chosen
                                        text: "\uE06C"
                                        textFormat: Text.PlainText
                                        font.family: ComponentTheme.iconFontFamily
                                        font.pixelSize: 14
                                        color: ComponentTheme.accent
                                    }
                                }
                                onClicked: root.dialogState.chooseBase(modelData.id)
                            }
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: L10n.t.customSessionTypeNotesWillCover
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: ComponentTheme.text
                    }
                    Repeater {
                        model: root.dialogState ? root.dialogState.notesOutline : []
                        delegate: Text {
                            required property string modelData
                            Layout.fillWidth: true
                            text: "\u2022 " + modelData
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 14
                            color: ComponentTheme.text
                        }
                    }
                    Text {
                        objectName: "cst-outline-empty"
                        Layout.fillWidth: true
                        visible: !!root.dialogState && root.dialogState.notesOutline.length === 0
                        text: L10n.t.customSessionTypeOutlineEmpty
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        color: ComponentTheme.textSecondary
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: !!root.dialogState && root.dialogState.quickPrompts.length > 0
                        text: L10n.t.customSessionTypeQuickPromptsHeading
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: ComponentTheme.text
                    }
                    Flow {
                        Layout.fillWidth: true
                        visible: !!root.dialogState && root.dialogState.quickPrompts.length > 0
                        spacing: 8
                        Repeater {
                            model: root.dialogState ? root.dialogState.quickPrompts : []
                            delegate: Rectangle {
                                required property var modelData
                                radius: height / 2
                                color: ComponentTheme.secondaryBackground
                                border.color: ComponentTheme.secondaryBorder
                                border.width: 1
                                implicitWidth: Math.min(chip.implicitWidth + 24, steps.width)
                                implicitHeight: chip.implicitHeight + 12
                                Text {
                                    id: chip
                                    anchors.centerIn: parent
                                    width: Math.min(implicitWidth, steps.width - 24)
                                    text: parent.modelData.label
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    font.pixelSize: 13
                                    color: ComponentTheme.secondaryForeground
                                }
                            }
                        }
                    }
                    Text {
                        objectName: "cst-save-error"
                        Layout.fillWidth: true
                        visible: !!root.dialogState && root.dialogState.saveError.length > 0
                        text: root.dialogState ? root.dialogState.saveError : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 13
                        color: ComponentTheme.errorRed
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Button {
                            objectName: root.dialogState && root.dialogState.editing ? "cst-edit-description" : "cst-back"
                            flat: true
                            text: root.dialogState && root.dialogState.editing ? L10n.t.customSessionTypeEditDescription : L10n.t.customSessionTypeBack
                            enabled: !!root.dialogState && !root.dialogState.saving
                            onClicked: root.dialogState.back()
                        }
                        Item { Layout.fillWidth: true }
                        RoziPrimaryButton {
                            objectName: "cst-save"
                            label: root.dialogState && root.dialogState.saving ? L10n.t.saving : L10n.t.save
                            hasAction: !!root.dialogState && root.dialogState.canSave
                            onClicked: root.dialogState.save()
                        }
                    }
                }
            }
        }
    }

    // A labelled text field of up to four lines and 1,000 characters (no counter).
    component DescriptionField: ColumnLayout {
        id: field
        property alias text: area.text
        property string label
        property string hintText
        property bool fieldEnabled: true
        readonly property int maxLength: 1000
        function takeFocus() { area.forceActiveFocus() }
        spacing: 8
        Text {
            text: field.label
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: ComponentTheme.textSecondary
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(area.implicitHeight, 4 * area.font.pixelSize * 1.4 + area.topPadding + area.bottomPadding)
            TextArea {
                id: area
                objectName: "cstTextArea"
                enabled: field.fieldEnabled
                placeholderText: field.hintText
                Accessible.name: field.label
                Accessible.description: field.hintText
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                font.pixelSize: 14
                color: ComponentTheme.text
                // Dimmer than typed text, as the App's other text fields draw their hints.
                placeholderTextColor: ComponentTheme.onSurfaceVariant
                background: Rectangle {
                    radius: 8
                    color: ComponentTheme.inputBackground
                    border.width: 1
                    border.color: area.activeFocus ? ComponentTheme.focusAccent : ComponentTheme.outline
                }
                onTextChanged: if (length > field.maxLength) remove(field.maxLength, length)
            }
        }
    }
}

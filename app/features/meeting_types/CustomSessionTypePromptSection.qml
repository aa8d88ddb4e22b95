import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// A session's custom type quick prompts in a prompt sheet: a rounded panel titled after the type,
// one row per quick prompt. Nothing without a snapshot or without quick prompts. `snapshot` is the
// session's snapshot map (name, quickPrompts of {label, prompt}); a tap reports the prompt and its
// index in the snapshot's list.
ColumnLayout {
    id: root
    objectName: "customSessionTypePromptSection"
    property var snapshot: null
    signal promptChosen(var prompt, int index)
    readonly property var prompts: snapshot && snapshot.quickPrompts ? snapshot.quickPrompts : []
    visible: prompts.length > 0
    spacing: 0

    Rectangle {
        Layout.fillWidth: true
        visible: root.visible
        implicitHeight: panel.implicitHeight + 24
        radius: 12
        color: ComponentTheme.card
        border.color: ComponentTheme.cardBorder
        border.width: 1
        ColumnLayout {
            id: panel
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 12
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    Layout.alignment: Qt.AlignTop
                    text: "\uE412"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 16
                    color: ComponentTheme.accent
                }
                Text {
                    objectName: "cst-prompt-section-title"
                    Layout.fillWidth: true
                    text: root.snapshot ? L10n.m.get("customSessionTypePromptsSectionTitle", [root.snapshot.name || ""]) : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.pixelSize: 14
                    font.weight: 600
                    color: ComponentTheme.text
                }
            }
            // A list view as tall as its content: the panel's layout holds only the view, so it
            // never reads a row freed when the session's map brings new prompts.
            ListView {
                objectName: "cst-prompt-rows"
                Layout.fillWidth: true
                implicitHeight: contentHeight
                interactive: false
                currentIndex: -1  // no row is current: none takes the focus or its look
                model: root.prompts
                delegate: ItemDelegate {
                    id: promptRow
                    required property var modelData
                    required property int index
                    objectName: "cst-prompt-" + index
                    width: parent ? parent.width : 0
                    contentItem: RowLayout {
                        spacing: 8
                        Text {
                            Layout.alignment: Qt.AlignTop
                            text: "\uE1C2"
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 14
                            color: ComponentTheme.icon
                        }
                        Text {
                            Layout.fillWidth: true
                            text: promptRow.modelData.label
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            maximumLineCount: 3
                            elide: Text.ElideRight
                            font.pixelSize: 13
                            color: ComponentTheme.text
                        }
                    }
                    onClicked: root.promptChosen(modelData, index)
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import Rozi

// One 30 x 30 toggle of a rich-text notes editor: it shows whether its format is on at the
// selection of `textArea` and, when tapped, applies it there or removes it. `controller` answers
// isFormatActive(format, selectionStart, selectionEnd) and toggleFormat(...); `revision` changes
// with every edit of the notes, so the toggle asks again.
AbstractButton {
    id: toggle
    property var controller: null
    property var textArea: null
    // 0 bold, 1 italic, 2 underline, 3 bulleted list, 4 numbered list.
    property int attribute: 0
    property int revision: 0
    property string label: ""
    property string iconText: ""
    property string tip: ""
    readonly property bool active: !!controller && !!textArea && revision >= 0 && textArea.cursorPosition >= 0
                                   && controller.isFormatActive(attribute, textArea.selectionStart, textArea.selectionEnd)
    implicitWidth: 30
    implicitHeight: 30
    // Tab reaches it; a click leaves the keyboard in the notes.
    focusPolicy: Qt.TabFocus
    hoverEnabled: true
    checkable: false
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: active
    Accessible.name: tip.length > 0 ? tip : [L10n.t.notesFormatBold, L10n.t.notesFormatItalic, L10n.t.notesFormatUnderline,
                                               L10n.t.notesFormatBulletedList, L10n.t.notesFormatNumberedList][attribute] ?? label
    ToolTip.visible: hovered && tip.length > 0
    ToolTip.text: tip
    ToolTip.delay: 500
    onClicked: {
        if (!controller || !textArea) return
        controller.toggleFormat(attribute, textArea.selectionStart, textArea.selectionEnd)
        textArea.forceActiveFocus()
    }
    background: Rectangle {
        radius: 6
        color: toggle.active ? (ComponentTheme.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.08)) : "transparent"
        border.width: toggle.visualFocus ? 2 : 0
        border.color: ComponentTheme.focusAccent
    }
    contentItem: Text {
        text: toggle.iconText.length > 0 ? toggle.iconText : toggle.label
        textFormat: Text.PlainText
        font.family: toggle.iconText.length > 0 ? ComponentTheme.iconFontFamily : ComponentTheme.fontFamily
        font.pixelSize: 16
        font.bold: toggle.attribute === 0
        font.italic: toggle.attribute === 1
        font.underline: toggle.attribute === 2
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: toggle.active ? (ComponentTheme.dark ? "white" : "black") : ComponentTheme.textSecondary
    }
}

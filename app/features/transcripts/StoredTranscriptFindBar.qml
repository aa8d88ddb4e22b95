import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The find bar over the transcript: the query, its status and the steps between matches.
Rectangle {
    id: findBar
    objectName: "transcriptFindBar"
    // The model's find state; the bar is inert without one.
    required property var find
    implicitHeight: findRow.implicitHeight + 8
    color: "transparent"
    Connections {
        target: findBar.find
        function onFocusRequested() { Qt.callLater(() => findField.forceActiveFocus()) }
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: ComponentTheme.divider
    }
    RowLayout {
        id: findRow
        x: 12
        y: 4
        width: parent.width - 24
        spacing: 8
        Text {
            text: "\uE151"
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 18
            color: ComponentTheme.textSecondary
        }
        TextField {
            id: findField
            objectName: "transcriptSearchField"
            Layout.fillWidth: true
            placeholderText: L10n.t.findHintText
            placeholderTextColor: ComponentTheme.textSecondary
            color: ComponentTheme.text
            topPadding: 12
            bottomPadding: 12
            background: null
            text: findBar.find ? findBar.find.query : ""
            onTextEdited: findBar.find.query = text
            Keys.onReturnPressed: findBar.find.submit()
            Keys.onEnterPressed: findBar.find.submit()
        }
        MiniIconButton {
            objectName: "transcriptSearchClear"
            visible: findField.text.length > 0
            iconText: "\uE1B2"
            tooltip: L10n.t.close
            onClicked: {
                findBar.find.query = ""
                findField.forceActiveFocus()
            }
        }
        Text {
            objectName: "transcriptSearchStatus"
            visible: text.length > 0
            Layout.maximumWidth: 120
            text: findBar.find ? findBar.find.statusText : ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 13
            color: ComponentTheme.textSecondary
        }
        ToolbarIconButton {
            objectName: "transcriptSearchPrevious"
            iconText: "\uE070"
            tooltip: L10n.t.previousMatchTooltip
            hasAction: findBar.find ? findBar.find.canStep : false
            onClicked: findBar.find.previous()
        }
        ToolbarIconButton {
            objectName: "transcriptSearchNext"
            iconText: "\uE06D"
            tooltip: L10n.t.nextMatchTooltip
            hasAction: findBar.find ? findBar.find.canStep : false
            onClicked: findBar.find.next()
        }
    }
}

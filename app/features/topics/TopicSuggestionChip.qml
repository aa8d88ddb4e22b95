import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import Rozi

// The recap's topic suggestion beside a session's topic chip: "Add to <topic>?" with accept and
// dismiss buttons, in a dashed outline. It writes nothing: the host does on `accepted`/`dismissed`.
Rectangle {
    id: root
    objectName: "topic-suggestion-chip"
    property string topicName: ""
    signal accepted()
    signal dismissed()
    readonly property string fullText: L10n.m.get("topicSuggestionAddTo", [topicName])
    readonly property int nameAt: topicName === "" ? -1 : fullText.indexOf(topicName)
    implicitWidth: Math.min(360, row.implicitWidth + 16)
    implicitHeight: Math.max(44, row.implicitHeight + 8)
    radius: 8
    color: Qt.rgba(ComponentTheme.primary.r, ComponentTheme.primary.g, ComponentTheme.primary.b, 0.10)

    Shape {
        anchors.fill: parent
        ShapePath {
            strokeColor: ComponentTheme.primary
            strokeWidth: 1
            fillColor: "transparent"
            strokeStyle: ShapePath.DashLine
            dashPattern: [4, 3]
            startX: 8; startY: 0.5
            PathLine { x: root.width - 8; y: 0.5 }
            PathArc { x: root.width - 0.5; y: 8; radiusX: 7.5; radiusY: 7.5 }
            PathLine { x: root.width - 0.5; y: root.height - 8 }
            PathArc { x: root.width - 8; y: root.height - 0.5; radiusX: 7.5; radiusY: 7.5 }
            PathLine { x: 8; y: root.height - 0.5 }
            PathArc { x: 0.5; y: root.height - 8; radiusX: 7.5; radiusY: 7.5 }
            PathLine { x: 0.5; y: 8 }
            PathArc { x: 8; y: 0.5; radiusX: 7.5; radiusY: 7.5 }
        }
    }

    RowLayout {
        id: row
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: 10; rightMargin: 4 }
        spacing: 2
        Text {
            objectName: "topicSuggestionText"
            Layout.fillWidth: true
            Layout.maximumWidth: 260
            // The topic's name in italics, where the translated text holds it.
            textFormat: root.nameAt >= 0 ? Text.StyledText : Text.PlainText
            text: root.nameAt >= 0
                  ? root.escaped(root.fullText.slice(0, root.nameAt)) + "<i>" + root.escaped(root.topicName) + "</i>"
                    + root.escaped(root.fullText.slice(root.nameAt + root.topicName.length))
                  : root.fullText
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            font.pixelSize: 13
            color: ComponentTheme.text
        }
        MiniIconButton {
            objectName: "topic-suggestion-accept"
            iconText: "\uE06C"
            tooltip: L10n.t.topicSuggestionAccept
            Accessible.name: L10n.t.topicSuggestionAccept
            onClicked: root.accepted()
        }
        MiniIconButton {
            objectName: "topic-suggestion-dismiss"
            iconText: "\uE1B2"
            tooltip: L10n.t.topicSuggestionDismiss
            Accessible.name: L10n.t.topicSuggestionDismiss
            onClicked: root.dismissed()
        }
    }

    function escaped(text) {
        return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    }
}

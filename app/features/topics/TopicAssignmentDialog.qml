import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The modal list from which the user picks the topic for one or more sessions: "No topic" and
// every assignable topic sorted by name, with a search once the list is long; team topics greyed
// with a hint while the session being recorded is among the sessions and may not go to the cloud
// yet. It assigns nothing:
// it answers TopicAssignmentDialogHost's request with the choice ("no-topic", "topic:" + key, or
// nothing when cancelled or dismissed).
ResponsiveDialog {
    id: root
    objectName: "topicAssignmentDialog"
    property int request: -1
    property string answer: ""
    readonly property TopicAssignmentDialogModel model: dialogModel
    parent: Overlay.overlay
    z: 10
    width: Math.min(400, (parent ? parent.width : 400) - 32)
    height: Math.min(500, column.implicitHeight, (parent ? parent.height : 500) - 32)

    function openFor(request, rows, sessions) {
        if (root.request >= 0 && root.request !== request) TopicAssignmentDialogHost.finish(root.request, "")
        root.request = request
        root.answer = ""
        dialogModel.topics = rows
        gate.sessions = sessions || []
        searchField.text = ""
        root.open()
        if (dialogModel.showSearch) searchField.inputItem.forceActiveFocus()
    }
    function choose(result) {
        root.answer = result
        root.close()
    }
    onClosed: {
        const request = root.request
        root.request = -1
        dialogModel.searchText = ""
        gate.sessions = []
        if (request >= 0) TopicAssignmentDialogHost.finish(request, root.answer)
    }

    // A window that goes away (sign-out) answers its open request with none.
    Component.onDestruction: if (root.request >= 0) TopicAssignmentDialogHost.finish(root.request, "")

    Connections {
        target: TopicAssignmentDialogHost
        function onRequested(request, rows, sessions) { root.openFor(request, rows, sessions) }
    }

    TopicAssignmentDialogModel { id: dialogModel }
    TeamTopicAssignmentGate { id: gate }

    component Row_: AbstractButton {
        id: row
        property var topic: null
        readonly property color tint: topic && topic.hasColor ? (ComponentTheme.dark && topic.darkColor ? topic.darkColor : topic.color) : ComponentTheme.text
        width: ListView.view ? ListView.view.width : implicitWidth
        implicitHeight: 44
        hoverEnabled: true
        // A team topic while team topics are refused: half transparent, no tap.
        enabled: !(topic && topic.isTeam && gate.blocked)
        opacity: enabled ? 1 : 0.5
        background: Rectangle { color: row.hovered ? ComponentTheme.secondaryBackgroundHover : "transparent" }
        contentItem: RowLayout {
            spacing: 12
            Rectangle {
                Layout.leftMargin: 16
                implicitWidth: 28
                implicitHeight: 28
                radius: 7
                color: row.topic ? Qt.rgba(row.tint.r, row.tint.g, row.tint.b, 0.15) : "transparent"
                Text {
                    anchors.centerIn: parent
                    text: row.topic ? row.topic.iconText : "\u2013"
                    textFormat: Text.PlainText
                    font.family: row.topic && !row.topic.iconIsEmoji ? ComponentTheme.iconFontFamily : ComponentTheme.emojiFontFamily
                    font.pixelSize: 15
                    color: row.topic ? row.tint : ComponentTheme.textSecondary
                }
            }
            Text {
                Layout.fillWidth: true
                Layout.rightMargin: 16
                text: row.topic ? row.topic.name : L10n.t.noTopic
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 14
                color: ComponentTheme.text
            }
            Text {
                visible: !!(row.topic && row.topic.isTeam)
                Layout.rightMargin: 16
                text: "\uE1A4"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 14
                color: ComponentTheme.textSecondary
            }
        }
        onClicked: root.choose(row.topic ? "topic:" + row.topic.key : "no-topic")
    }

    ColumnLayout {
        id: column
        width: root.width
        height: root.height
        spacing: 0
        Text {
            Layout.fillWidth: true
            Layout.margins: 16
            text: L10n.t.selectTopic
            textFormat: Text.PlainText
            font.pixelSize: 17
            font.bold: true
            color: ComponentTheme.text
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: ComponentTheme.divider }
        Text {
            objectName: "topicAssignmentTeamHint"
            visible: gate.blocked
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            text: gate.hint
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: ComponentTheme.textSecondary
        }
        Item {
            visible: dialogModel.showSearch
            Layout.fillWidth: true
            Layout.margins: 12
            implicitHeight: searchField.implicitHeight
            RoziTextField {
                id: searchField
                objectName: "topicAssignmentSearch"
                anchors.fill: parent
                hintText: L10n.t.search
                iconText: "\uE151"
                onTextChanged: {
                    dialogModel.searchText = text
                    list.positionViewAtBeginning()
                }
            }
            MiniIconButton {
                objectName: "topic-assignment-clear-search"
                visible: searchField.text !== ""
                anchors { right: searchField.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                iconText: "\uE1B2"
                onClicked: searchField.text = ""
            }
        }
        Text {
            objectName: "topicAssignmentEmpty"
            visible: dialogModel.empty
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 16
            text: L10n.t.noTopicsAvailable
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: ComponentTheme.textSecondary
        }
        ListView {
            id: list
            objectName: "topicAssignmentList"
            visible: !dialogModel.empty
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: contentHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
            header: Row_ { objectName: "topicAssignmentNoTopic"; visible: dialogModel.searchText === ""; height: visible ? implicitHeight : 0 }
            model: dialogModel.rows
            delegate: Row_ { required property var modelData; required property int index; objectName: "topicAssignmentRow_" + index; topic: modelData }
            footer: Text {
                objectName: "topicAssignmentNoMatches"
                visible: dialogModel.noMatches
                height: visible ? 44 : 0
                leftPadding: 16
                verticalAlignment: Text.AlignVCenter
                text: L10n.t.noMatchesFound
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.italic: true
                color: ComponentTheme.textSecondary
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: ComponentTheme.divider }
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 8
            Item { Layout.fillWidth: true }
            Button {
                objectName: "topicAssignmentCancel"
                flat: true
                text: L10n.t.cancel
                onClicked: root.choose("")
            }
        }
    }
}

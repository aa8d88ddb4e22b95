import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// "Who can see this" on a team topic's settings tab: the whole team or the people chosen (changed
// by those the server lets), and for a restricted topic the people list. Raising `reloadToken`
// reads the people afresh; `left` is emitted after the user left the topic (the screen closes).
// Thin over SharedTopicAccessModel.
Rectangle {
    id: root
    objectName: "shared-topic-settings-access"
    property string topicId
    property int reloadToken: 0
    signal leftTopic()
    Layout.fillWidth: true
    implicitHeight: body.implicitHeight + 32
    radius: 12
    color: ComponentTheme.card
    border.width: 1
    border.color: ComponentTheme.cardBorder

    property bool started: false
    function start() {
        if (!started || topicId.length === 0) return
        access.topicId = topicId
        access.open()
    }
    onTopicIdChanged: start()
    onReloadTokenChanged: access.reload()
    Component.onCompleted: { started = true; start() }

    SharedTopicAccessModel {
        id: access
        followsTopic: true
        onLeft: root.leftTopic()
    }

    ColumnLayout {
        id: body
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
        spacing: 8
        Text {
            text: L10n.t.sharedTopicWhoCanSee
            textFormat: Text.PlainText
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: ComponentTheme.text
        }
        RowLayout {
            visible: access.loadFailed
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: L10n.t.sharedTopicAccessLoadFailed
                textFormat: Text.PlainText
                color: ComponentTheme.textSecondary
            }
            Button {
                objectName: "shared-topic-settings-access-retry"
                flat: true
                enabled: !access.busy && access.current
                text: L10n.t.sharedTopicTryAgain
                onClicked: access.reload()
            }
        }
        BusyIndicator {
            visible: !access.loadFailed && !access.loaded
            running: visible
            Layout.alignment: Qt.AlignHCenter
        }
        SharedTopicAccessChoice {
            Layout.fillWidth: true
            visible: !access.loadFailed && access.loaded
            showHeading: false
            value: access.access
            enabled: access.choiceEnabled
            onChosen: function(value) {
                if (access.asksBeforeMode(value)) wholeTeam.open()
                else access.setMode(value)
            }
        }
        Text {
            visible: !access.loadFailed && access.loaded && !access.canManageMode
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: L10n.t.sharedTopicAccessModeUnavailable
            textFormat: Text.PlainText
            color: ComponentTheme.textSecondary
        }
        Text {
            objectName: "shared-topic-settings-seed-notice"
            visible: !access.loadFailed && access.showsSeedNotice
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: L10n.t.sharedTopicRestrictedSeedNotice
            textFormat: Text.PlainText
            color: ComponentTheme.textSecondary
        }
        SharedTopicPeopleList {
            visible: !access.loadFailed && access.loaded && access.restricted
            Layout.fillWidth: true
            model: access
            progressKey: "shared-topic-settings-access-progress"
        }
        BusyIndicator {
            objectName: "shared-topic-settings-access-progress"
            visible: access.busy && !access.restricted
            running: visible
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            Layout.alignment: Qt.AlignLeft
        }
    }

    EditQuestionDialog {
        id: wholeTeam
        objectName: "sharedTopicAccessWholeTeamConfirmation"
        headline: L10n.t.sharedTopicWholeTeamConfirmTitle
        body: L10n.t.sharedTopicWholeTeamConfirmBody
        keepLabel: L10n.t.cancel
        confirmLabel: L10n.t.sharedTopicWholeTeam
        onConfirmed: access.setMode("everyone")
    }
}

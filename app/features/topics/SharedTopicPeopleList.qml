import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The people of a team topic, as its sheet and its settings card show them: a failure with
// "Try again", a spinner until they are read, then, for a restricted topic, one row per person
// with "Leave" or "Remove" (asked first), "Add me" for an owner or admin left out, and "Add people"
// through the candidate picker. Thin over SharedTopicAccessModel.
ColumnLayout {
    id: root
    property SharedTopicAccessModel model
    // The load failed (the sheet shows it here; the settings card above the choice).
    property bool failed: false
    property string progressKey: "shared-topic-people-progress"
    spacing: 4

    RowLayout {
        visible: root.failed
        Layout.fillWidth: true
        Text {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: L10n.t.sharedTopicPeopleLoadFailed
            textFormat: Text.PlainText
            color: ComponentTheme.textSecondary
        }
        Button {
            objectName: "shared-topic-people-retry"
            flat: true
            enabled: !!root.model && !root.model.busy
            text: L10n.t.sharedTopicTryAgain
            onClicked: root.model.reload()
        }
    }
    BusyIndicator {
        visible: !root.failed && !!root.model && !root.model.loaded
        running: visible
        Layout.alignment: Qt.AlignHCenter
    }
    BusyIndicator {
        objectName: root.progressKey
        visible: !root.failed && !!root.model && root.model.loaded && root.model.busy
        running: visible
        Layout.preferredWidth: 20
        Layout.preferredHeight: 20
        Layout.alignment: Qt.AlignLeft
    }

    // The rows stand in a list view as tall as its content: this layout holds only the view, so it
    // never reads a row freed when someone is added or removed (each change gives new rows).
    ListView {
        objectName: "shared-topic-people-rows"
        Layout.fillWidth: true
        implicitHeight: contentHeight
        interactive: false
        visible: count > 0
        spacing: root.spacing
        model: !root.failed && root.model ? root.model.rows : []
        delegate: RowLayout {
            id: person
            required property var modelData
            objectName: "shared-topic-person-row-" + modelData.uid
            width: parent ? parent.width : 0
            height: Math.max(44, implicitHeight)
            spacing: 6
            TextMetrics { id: labelWidth; font: label.font; text: label.text }
            Text {
                id: label
                objectName: "shared-topic-person-label-" + person.modelData.uid
                // Its own width at most, shrinking (elided) before the marks and the action do.
                Layout.preferredWidth: Math.max(0, Math.min(Math.ceil(labelWidth.advanceWidth) + 1, person.width - 200))
                text: person.modelData.label
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 14
                color: ComponentTheme.text
            }
            Text {
                visible: person.modelData.you
                text: L10n.t.orgAdminYou
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: ComponentTheme.textSecondary
            }
            Rectangle {
                visible: person.modelData.creator
                implicitWidth: creatorText.implicitWidth + 12
                implicitHeight: creatorText.implicitHeight + 4
                radius: 6
                color: ComponentTheme.surface
                Text { id: creatorText; anchors.centerIn: parent; text: L10n.t.sharedTopicCreator; font.pixelSize: 11; color: ComponentTheme.textSecondary; textFormat: Text.PlainText }
            }
            Item { Layout.fillWidth: true }
            Button {
                id: action
                objectName: "shared-topic-" + person.modelData.action + "-" + person.modelData.uid
                visible: person.modelData.action !== ""
                flat: true
                implicitHeight: 44
                implicitWidth: Math.max(44, implicitContentWidth + 16)
                enabled: !root.model.listBusy
                text: person.modelData.actionLabel
                Accessible.name: person.modelData.confirmTitle
                contentItem: Text {
                    text: action.text
                    textFormat: Text.PlainText
                    color: action.enabled ? ComponentTheme.errorRed : ComponentTheme.textSecondary
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: confirmation.ask(person.modelData.uid, root.model.removeConfirmation(person.modelData.uid))
            }
        }
    }

    Button {
        objectName: "shared-topic-people-add-me"
        visible: !root.failed && !!root.model && root.model.showsAddMe
        enabled: !!root.model && root.model.addMeEnabled
        flat: true
        text: L10n.t.sharedTopicAddMe
        onClicked: root.model.addMe()
    }
    Text {
        objectName: "shared-topic-people-limit"
        visible: !root.failed && !!root.model && root.model.limitReached
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: L10n.t.sharedTopicPeopleLimitReached
        textFormat: Text.PlainText
        color: ComponentTheme.textSecondary
    }
    Text {
        objectName: "shared-topic-people-everyone-present"
        visible: !root.failed && !!root.model && root.model.everyonePresent
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: L10n.t.sharedTopicEveryonePresent
        textFormat: Text.PlainText
        color: ComponentTheme.textSecondary
    }
    Button {
        id: addPeople
        objectName: "shared-topic-add-people"
        visible: !root.failed && !!root.model && root.model.showsAddPeople
        enabled: !!root.model && !root.model.listBusy
        implicitHeight: Math.max(44, implicitContentHeight + 16)
        flat: true
        ButtonStyle.outlined: true
        text: L10n.t.sharedTopicAddPeople
        onClicked: picker.openWith(root.model.candidates, root.model.pickLimit, [])
    }

    SharedTopicCandidatePicker {
        id: picker
        onPicked: function(uids) { if (root.visible && uids.length > 0) root.model.add(uids) }
    }
    SharedTopicPersonConfirmation {
        id: confirmation
        onConfirmed: function(uid) { if (root.visible) root.model.remove(uid) }
    }
}

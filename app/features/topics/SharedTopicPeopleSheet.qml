import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// "People" of a team topic over the topic dialog: who can see it (the whole team, or only the
// people chosen, opening to the whole team asked first) and the people list. `leftTopic` is emitted
// after the user left the topic; the sheet closes first. Thin over SharedTopicAccessModel.
ResponsiveDialog {
    id: root
    objectName: "sharedTopicPeopleSheet"
    property alias model: access
    signal leftTopic()
    parent: Overlay.overlay
    z: 20
    adaptive: true
    sheetBelowWidth: 600  // a dialog from 600 wide, a bottom sheet below

    function openFor(topicId) {
        access.topicId = topicId
        access.open()
        root.open()
    }

    SharedTopicAccessModel {
        id: access
        onLeft: {
            root.close()
            root.leftTopic()
        }
    }

    RoziModal {
        headline: L10n.t.sharedTopicPeople
        size: RoziModalSize.medium
        onDismissed: root.close()
        Flickable {
            x: 24
            width: parent.width - 48
            implicitHeight: Math.min(content.implicitHeight + 16, Math.max(160, root.windowHeight * 0.7 - 120))
            height: implicitHeight
            contentHeight: content.implicitHeight + 16
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ColumnLayout {
                id: content
                width: parent.width
                spacing: 12
                SharedTopicAccessChoice {
                    Layout.fillWidth: true
                    visible: access.loaded && !access.loadFailed
                    value: access.access
                    enabled: access.choiceEnabled
                    onChosen: function(value) {
                        if (access.asksBeforeMode(value)) wholeTeam.open()
                        else access.setMode(value)
                    }
                }
                Text {
                    objectName: "shared-topic-people-seed-notice"
                    visible: access.showsSeedNotice
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: L10n.t.sharedTopicRestrictedSeedNotice
                    textFormat: Text.PlainText
                    color: ComponentTheme.textSecondary
                }
                SharedTopicPeopleList {
                    Layout.fillWidth: true
                    model: access
                    failed: access.loadFailed
                    progressKey: "shared-topic-people-progress"
                }
            }
        }
    }

    EditQuestionDialog {
        id: wholeTeam
        objectName: "sharedTopicPeopleWholeTeamConfirmation"
        headline: L10n.t.sharedTopicWholeTeamConfirmTitle
        body: L10n.t.sharedTopicWholeTeamConfirmBody
        keepLabel: L10n.t.cancel
        confirmLabel: L10n.t.sharedTopicWholeTeam
        onConfirmed: access.setMode("everyone")
    }
}

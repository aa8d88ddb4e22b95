import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The start-session sheet. The full session configuration picker (topics, contexts, custom types,
// transcript sources) is not built yet; this stand-in offers the session type and the meeting
// language, so that Start works.
ResponsiveDialog {
    id: root
    objectName: "startSessionSheet"
    adaptive: true
    property var dashboard: AppShell.dashboard
    property var chosenType: null
    property var chosenLanguage: null
    readonly property var types: dashboard ? dashboard.meetingTypes : []
    readonly property var languages: AppShell.meetingLanguages()

    onAboutToShow: {
        chosenType = null
        const selected = dashboard ? dashboard.selectedMeetingType : null
        for (let i = 0; i < types.length; ++i)
            if (selected && types[i].id === selected.id) chosenType = types[i]
        if (!chosenType && types.length > 0) chosenType = types[0]
        const code = dashboard && dashboard.currentMeetingLanguage.length > 0 ? dashboard.currentMeetingLanguage : "en"
        chosenLanguage = null
        for (let j = 0; j < languages.length; ++j)
            if (languages[j].code === code) chosenLanguage = languages[j]
    }

    RoziModal {
        id: modal
        headline: L10n.t.startSession
        size: RoziModalSize.medium
        onDismissed: root.close()
        ColumnLayout {
            width: parent.width
            spacing: 16
            CustomDropdown {
                objectName: "startSheetTypeDropdown"
                Layout.fillWidth: true
                labelText: L10n.t.sessionType
                items: root.types
                value: root.chosenType
                itemLabel: function(item) { return item ? item.name : "" }
                onActivated: function(item) { root.chosenType = item }
            }
            CustomDropdown {
                objectName: "startSheetLanguageDropdown"
                Layout.fillWidth: true
                labelText: L10n.t.meetingLanguage
                items: root.languages
                value: root.chosenLanguage
                searchThreshold: 8
                itemLabel: function(item) { return item ? item.name : "" }
                onActivated: function(item) { root.chosenLanguage = item }
            }
            Text {
                Layout.fillWidth: true
                text: root.chosenType ? root.chosenType.description : ""
                wrapMode: Text.WordWrap
                font.pixelSize: 13
                color: AppFrame.palette.roziTextSecondaryColor
            }
            RoziPrimaryButton {
                objectName: "startSheetStartButton"
                Layout.fillWidth: true
                label: L10n.t.startSession
                hasAction: root.chosenType !== null
                onClicked: {
                    root.close()
                    root.dashboard.startFromSheet(root.chosenType.id, root.chosenLanguage ? root.chosenLanguage.code : "")
                }
            }
        }
    }
}

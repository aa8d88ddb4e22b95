import QtQuick
import Rozi

// The screen of one settings category, chosen by its identifier. Screens not built yet are
// labelled stand-ins; an unknown identifier shows nothing.
Item {
    id: root
    property string categoryId
    property string categoryLabel
    property bool scrollToMicrophone: false
    signal scrolled(real offset)
    // A meeting import started from the import and export screen.
    signal importStarted()
    // A screen asks for another category (by its id) to be shown.
    signal categoryRequested(string categoryId)
    Loader {
        anchors.fill: parent
        active: root.categoryId.length > 0
        sourceComponent: root.categoryId === "privacy" ? systemScreen : root.categoryId === "help" ? helpScreen
                         : root.categoryId === "speech_ai" ? speechScreen : root.categoryId === "account" ? accountScreen
                         : root.categoryId === "profile" ? generalScreen
                         : root.categoryId === "sessions" ? meetingScreen
                         : root.categoryId === "automation_data" ? automationScreen
                         : root.categoryId === "personalization" ? personalizationScreen
                         : root.categoryId === "import_export" ? importExportScreen : standIn
    }
    Component {
        id: accountScreen
        AccountSettingsScreen { onScrolled: function(offset) { root.scrolled(offset) } }
    }
    Component {
        id: generalScreen
        GeneralSettingsScreen { onScrolled: function(offset) { root.scrolled(offset) } }
    }
    Component {
        id: meetingScreen
        MeetingSettingsScreen {
            scrollToMicrophone: root.scrollToMicrophone
            onScrolled: function(offset) { root.scrolled(offset) }
        }
    }
    Component {
        id: automationScreen
        AutomationSettingsScreen {
            onScrolled: function(offset) { root.scrolled(offset) }
            onCategoryRequested: function(categoryId) { root.categoryRequested(categoryId) }
        }
    }
    Component {
        id: personalizationScreen
        PersonalizationSettingsScreen { onScrolled: function(offset) { root.scrolled(offset) } }
    }
    Component {
        id: importExportScreen
        ImportExportSettingsScreen {
            onScrolled: function(offset) { root.scrolled(offset) }
            onImportStarted: root.importStarted()
        }
    }
    Component {
        id: helpScreen
        SupportLegalScreen { onScrolled: function(offset) { root.scrolled(offset) } }
    }
    Component {
        id: speechScreen
        TranscriptionSettingsScreen { onScrolled: function(offset) { root.scrolled(offset) } }
    }
    Component {
        id: systemScreen
        SystemSettingsScreen { onScrolled: function(offset) { root.scrolled(offset) } }
    }
    Component {
        id: standIn
        Flickable {
            contentHeight: Math.max(height + 1, note.implicitHeight)
            boundsBehavior: Flickable.StopAtBounds
            onContentYChanged: root.scrolled(contentY)
            StandInPage {
                id: note
                width: parent.width
                height: 320
                title: root.categoryLabel
            }
        }
    }
}

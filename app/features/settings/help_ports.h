#pragma once

// The help centre's articles as every feature's screens open them.
#include <QString>

class QObject;

// Articles of the help centre that screens link to.
enum class HelpArticle {
    autoEmailRecap, autoPauseAfterInactivity, automaticSuggestions, calendarMeetingReminders,
    cloudAiAnalysisPrivacyControl, connectionIssuesVpnFirewall, customVocabularyGuide,
    customizingAutoRecapEmailsRemovingRoziBranding, dataResidency, editingTranscripts, roziApi, roziQuickPrompts,
    importingAudioAndVideoFiles, importingExistingTranscripts, importingOnlineVideos, managingCustomContexts,
    mcpIntegration, mergeSessions, microsoft365AdminApproval, migratingToEuStorage, omiWearable,
    recordingAndManagingAudioSessions, speechRecognitionProviders, understandingCloudVsLocalStorage,
    understandingRoziSessionTypes, webhooks,
};

namespace help_links {

// Opens the article (or the help centre's front page) in the system browser, in the language of
// `localeName` ("pt_BR"). When the browser cannot be opened and `context` still exists, shows the
// error toast.
void openArticle(QObject *context, const QString &localeName, HelpArticle article);
void openHelpCenter(QObject *context, const QString &localeName);

}  // namespace help_links

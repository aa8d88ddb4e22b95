/*
 * Turns a locale name and a help article into a website address and hands it to the browser.
 * languageOf() reduces the locale to a language code, localePrefix() decides whether that language
 * gets its own path, and the two urlFor functions join host, prefix and page. launch() opens the
 * result and reports a failure as a toast. The host and the opener are process-wide values, so a
 * change through their setters applies to later calls from any screen. The free functions in
 * help_links forward to the class.
 */
#include "features/settings/help_links.h"

#include "core/config/startup_texts.h"
#include "ui/theme/toast_service.h"

#include <QDesktopServices>
#include <QRegularExpression>

#include <array>
#include <utility>

namespace {

// Holds one row for each HelpArticle value. A new article needs its row here and a larger array
// size; without a row slug() returns an empty string and the article's path would end in
// "/help//".
constexpr std::array<std::pair<HelpArticle, const char *>, 26> kSlugs{{
    {HelpArticle::autoEmailRecap, "auto-email-recap"},
    {HelpArticle::autoPauseAfterInactivity, "auto-pause-after-inactivity"},
    {HelpArticle::automaticSuggestions, "automatic-suggestions"},
    {HelpArticle::calendarMeetingReminders, "calendar-meeting-reminders"},
    {HelpArticle::cloudAiAnalysisPrivacyControl, "cloud-ai-analysis-privacy-control"},
    {HelpArticle::connectionIssuesVpnFirewall, "rozi-connection-issues-vpn-firewall-corporate-network"},
    {HelpArticle::customVocabularyGuide, "custom-vocabulary-guide"},
    {HelpArticle::customizingAutoRecapEmailsRemovingRoziBranding,
     "customizing-your-auto-recap-emails-removing-rozi-branding"},
    {HelpArticle::dataResidency, "data-residency-choose-where-your-data-is-stored"},
    {HelpArticle::editingTranscripts, "editing-transcripts-regenerating-content"},
    {HelpArticle::roziApi, "rozi-api"},
    {HelpArticle::roziQuickPrompts, "rozi-quick-prompts"},
    {HelpArticle::importingAudioAndVideoFiles, "importing-audio-and-video-files-to-rozi"},
    {HelpArticle::importingExistingTranscripts, "importing-existing-transcripts-to-rozi"},
    {HelpArticle::importingOnlineVideos, "importing-online-videos"},
    {HelpArticle::managingCustomContexts, "managing-custom-contexts"},
    {HelpArticle::mcpIntegration, "connect-rozi-with-ai-assistants-using-mcp"},
    {HelpArticle::mergeSessions, "merge-sessions"},
    {HelpArticle::microsoft365AdminApproval, "microsoft-365-admin-approval"},
    {HelpArticle::migratingToEuStorage, "migrating-your-rozi-account-to-eu-data-storage"},
    {HelpArticle::omiWearable, "omi-wearable-integration"},
    {HelpArticle::recordingAndManagingAudioSessions, "recording-and-managing-audio-sessions"},
    {HelpArticle::speechRecognitionProviders, "speech-recognition-providers-in-rozi"},
    {HelpArticle::understandingCloudVsLocalStorage, "understanding-cloud-vs-local-storage"},
    {HelpArticle::understandingRoziSessionTypes, "understanding-rozi-session-types"},
    {HelpArticle::webhooks, "webhooks"},
}};

// Compared exactly and in lower case, the form languageOf() produces. A language that is not
// listed gets the address without a prefix.
constexpr std::array<const char *, 4> kOwnPages{"de", "es", "fr", "pt"};

// Old code first, its replacement second. No replacement is itself listed as an old code, so the
// loop in languageOf() changes a code at most once.
constexpr std::array<std::pair<const char *, const char *>, 5> kDeprecated{
    {{"iw", "he"}, {"in", "id"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}}};

QString g_host = QStringLiteral("rozi.app");
// While this is empty, launch() uses QDesktopServices.
HelpLinks::Opener g_opener;

}  // namespace

QString HelpLinks::slug(HelpArticle article) {
    for (const auto &[a, s] : kSlugs)
        if (a == article) return QString::fromLatin1(s);
    return {};
}

QString HelpLinks::websiteHost() { return g_host; }
void HelpLinks::setWebsiteHost(const QString &host) { g_host = host; }
void HelpLinks::setOpener(Opener opener) { g_opener = std::move(opener); }

QString HelpLinks::localePrefix(const std::optional<QString> &languageCode) {
    if (!languageCode) return {};
    for (const char *own : kOwnPages)
        if (*languageCode == QLatin1String(own)) return "/" + *languageCode;
    return {};
}

QUrl HelpLinks::urlForArticle(HelpArticle article, const std::optional<QString> &languageCode) {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(g_host);
    // The parts carry their own slashes: "pt" and webhooks give "/pt/help/webhooks/", while "en"
    // has an empty prefix and gives "/help/webhooks/".
    url.setPath(localePrefix(languageCode) + "/help/" + slug(article) + "/");
    return url;
}

QUrl HelpLinks::urlForHelpCenter(const std::optional<QString> &languageCode) {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(g_host);
    url.setPath(localePrefix(languageCode) + "/help/");
    return url;
}

std::optional<QString> HelpLinks::languageOf(const QString &localeName) {
    if (localeName.isEmpty()) return std::nullopt;
    // Cuts at the first "_" or "-", so "pt_BR" and "pt-BR" both give "pt". A name that starts with
    // a separator gives an empty code, which counts as no language.
    QString code = localeName.section(QRegularExpression(QStringLiteral("[_-]")), 0, 0).toLower();
    if (code.isEmpty()) return std::nullopt;
    for (const auto &[old, current] : kDeprecated)
        if (code == QLatin1String(old)) code = QString::fromLatin1(current);
    return code;
}

void HelpLinks::openArticle(QObject *context, const QString &localeName, HelpArticle article) {
    launch(context, urlForArticle(article, languageOf(localeName)));
}

void HelpLinks::openHelpCenter(QObject *context, const QString &localeName) {
    launch(context, urlForHelpCenter(languageOf(localeName)));
}

// The context is held as a QPointer because opening the address runs outside code that may destroy
// the asking object before the toast is considered.
void HelpLinks::launch(QPointer<QObject> context, const QUrl &url) {
    bool opened = false;
    try {
        opened = g_opener ? g_opener(url) : QDesktopServices::openUrl(url);
    } catch (...) {
        opened = false;
    }
    // A null context, passed in or destroyed meanwhile, means the failure stays silent.
    if (opened || !context) return;
    ToastService::Options options;
    options.description = startup_texts::couldNotOpenHelpArticle();
    ToastService::showError(startup_texts::error(), std::move(options));
}

namespace help_links {

void openArticle(QObject *context, const QString &localeName, HelpArticle article) {
    HelpLinks::openArticle(context, localeName, article);
}

void openHelpCenter(QObject *context, const QString &localeName) { HelpLinks::openHelpCenter(context, localeName); }

}  // namespace help_links

#pragma once

// What a screen of another feature needs to ask for a session's recap, and the language an answer
// of the meeting AI is written in (meeting_summary_service.h is the App's).
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

// What one recap generation is asked for; every field but the transcript may be left out.
struct MeetingSummaryRequest {
    QString transcript;  // speaker-labelled
    std::optional<nlohmann::ordered_json> customSessionTypeSnapshot;
    std::optional<int> durationMinutes;
    std::optional<QString> firestoreId;
    std::optional<QString> meetingTypeId;  // a built-in session type id
    std::optional<nlohmann::ordered_json> sessionContextSnapshot;
    std::optional<QDateTime> date;
    std::optional<qint64> sessionId;
    std::optional<QString> calendarContextJson;
    // The topics the session may be suggested for (a list of topic maps), when a suggestion is made.
    std::optional<nlohmann::ordered_json> topicCandidates;
    std::optional<QString> chatHistory;  // "Q:"/"A:" text; none to load the session's own
    bool identityResolutionAttempted = false;
    // Receives the recap text decoded so far while the answer streams in.
    std::function<void(const QString &)> onPartial;
    bool retryThinRecap = true;
    // Called when the topic material drew on team history.
    std::function<void()> onTeamHistoryUsed;
    // The user's app-language code: the recap is written in this language.
    QString languageCode = QStringLiteral("en");
};

// The name of the language a meeting AI answer is written in: "English" for British English, else
// the English name of the app-language code ("Unknown" for a code outside the table).
QString meetingAiResponseLanguageName(const QString &languageCode);
// The instruction that asks for answers in the user's language (with the British spelling rule).
QString meetingAiLanguageInstruction(const QString &languageCode);
// The closing reminder of the language.
QString meetingAiLanguageReminder(const QString &languageCode);

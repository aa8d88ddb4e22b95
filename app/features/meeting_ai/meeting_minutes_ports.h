#pragma once

// What a screen of another feature needs to ask for a session's detailed notes and to tell how
// their save ended (meeting_minutes_service.h is the App's).
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

// What one detailed-notes generation is asked for; the transcript and the date are required.
struct MeetingMinutesRequest {
    QString transcript;
    QDateTime date;
    std::optional<nlohmann::ordered_json> customSessionTypeSnapshot;
    std::optional<QString> firestoreId;
    std::optional<QString> meetingTypeId;
    std::optional<nlohmann::ordered_json> sessionContextSnapshot;
    std::optional<qint64> sessionId;
    std::optional<QString> calendarContextJson;
    // "Q:"/"A:" text; none to load the session's own chat.
    std::optional<QString> chatHistory;
    bool identityResolutionAttempted = false;
    // Receives the raw answer streamed so far.
    std::function<void(const QString &)> onPartial;
    // Called when the topic material drew on a team's history.
    std::function<void()> onTeamHistoryUsed;
    // The user's app-language code: the minutes are written in this language.
    QString languageCode = QStringLiteral("en");
};

// How a save of detailed notes ended.
enum class MinutesSaveOutcome {
    saved,                        // stored: in the team-topic session, or locally (and in the cloud when it may go there)
    savedLocallyCloudSyncFailed,  // stored locally; the cloud document could not be written
    discarded,                    // the team-topic session left its topic or the user changed: nothing stored
};

namespace meeting_ai {

// Tells in a toast how a save of detailed notes ended; none for `discarded`.
void showMinutesSaveOutcomeToast(MinutesSaveOutcome outcome);

}  // namespace meeting_ai

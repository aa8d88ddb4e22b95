#pragma once

// The finished "Weekly sync" meeting of the demo screens, put into a loopback cloud as the App's
// sync leaves it: the session document of users/{uid}/sessions/{id} and its entry in
// users/{uid}/sessionList/{id} (the list the App reads after sign-in). Title, recap, to-dos and
// detailed notes are what the App's own recap parser and notes sanitiser make of the model answers
// below, the ones the end-to-end case streams.
#include "fake_cloud.h"
#include "features/meeting_ai/meeting_minutes_service.h"
#include "features/meeting_ai/meeting_summary_service.h"
#include "runtime/json_variant.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace rozi::test {

// The model's recap answer (streamed in three chunks in the end-to-end case) and its notes answer.
inline const char *const kWeeklySyncRecapAnswer =
    R"({"title":"Weekly sync","recap_markdown":"## Overview\nBudget review.","user_todos":[{"text":"Send the budget","dueDate":"tomorrow"}],"suggested_topic":null})";
inline const char *const kWeeklySyncMinutesAnswer = "```markdown\n# Weekly sync\n\n## Agenda\n- - Budget\n```";
inline const char *const kWeeklySyncTranscript = "Speaker 1: Let's go through the budget.\nSpeaker 2: I will send the budget tomorrow.";

struct SeededMeeting {
    QString sessionId;
    firebase::Map document;   // users/{uid}/sessions/{sessionId}
    firebase::Map listEntry;  // users/{uid}/sessionList/{sessionId}
};

// Called once the meeting is in the cloud, for what a later step adds to it (the highlight presses
// of the highlights screen).
using SeededMeetingHook = std::function<void(firebase::fake::FakeCloud &cloud, const QString &database, const QString &uid,
                                             const SeededMeeting &meeting)>;

namespace seeded_meeting_detail {

inline firebase::Value todosValue(const nlohmann::ordered_json &todos) {
    firebase::Array out;
    for (const auto &todo : todos) {
        firebase::Map item;
        item.set(QStringLiteral("id"), firebase::Value(QString::fromStdString(todo.value("id", std::string()))));
        item.set(QStringLiteral("text"), firebase::Value(QString::fromStdString(todo.value("text", std::string()))));
        const auto due = todo.find("dueDate");
        item.set(QStringLiteral("dueDate"), due != todo.end() && due->is_string()
                                                   ? firebase::Value(QString::fromStdString(due->get<std::string>()))
                                                   : firebase::Value(nullptr));
        item.set(QStringLiteral("completed"), firebase::Value(false));
        item.set(QStringLiteral("is_exported"), firebase::Value(false));
        out.push_back(firebase::Value(std::move(item)));
    }
    return firebase::Value(std::move(out));
}

}  // namespace seeded_meeting_detail

// The meeting's cloud id: seeding again replaces it rather than adding a second one.
inline const char *const kWeeklySyncSessionId = "seededWeeklySync";

// Puts the meeting, 25 minutes long from `start`, into `database` for `uid`; then runs `hook`.
inline SeededMeeting seedWeeklySync(firebase::fake::FakeCloud &cloud, const QString &database, const QString &uid,
                                    const QDateTime &start, const SeededMeetingHook &hook = {}) {
    const std::optional<nlohmann::ordered_json> answer = JsonVariant::parseText<nlohmann::ordered_json>(kWeeklySyncRecapAnswer);
    if (!answer) throw std::logic_error("the recap answer is not JSON");
    const std::optional<nlohmann::ordered_json> recap = MeetingSummaryService::buildSummaryResultFromParsedJson(
        *answer, QStringLiteral("Action Items"), QStringLiteral("Key Points"), QStringLiteral("Session Summary"));
    if (!recap) throw std::logic_error("the recap answer gives no recap");
    const QString minutes = MeetingMinutesSanitizer::sanitize(QString::fromUtf8(kWeeklySyncMinutesAnswer), QStringLiteral("en"));
    constexpr qint64 kMinutes = 25;
    const firebase::Timestamp begin = firebase::Timestamp::fromDateTime(start);
    const firebase::Timestamp end = firebase::Timestamp::fromDateTime(start.addSecs(kMinutes * 60));
    const QString title = QString::fromStdString(recap->value("title", std::string()));

    SeededMeeting meeting;
    meeting.sessionId = QString::fromLatin1(kWeeklySyncSessionId);
    const auto common = [&](firebase::Map &m) {
        m.set(QStringLiteral("userId"), firebase::Value(uid));
        m.set(QStringLiteral("title"), firebase::Value(title));
        m.set(QStringLiteral("startTime"), firebase::Value(begin));
        m.set(QStringLiteral("endTime"), firebase::Value(end));
        m.set(QStringLiteral("duration"), firebase::Value(kMinutes));
        m.set(QStringLiteral("sessionType"), firebase::Value(QStringLiteral("business_meetings")));
        m.set(QStringLiteral("cloudSyncEnabled"), firebase::Value(true));
        m.set(QStringLiteral("hasTranscript"), firebase::Value(true));
        m.set(QStringLiteral("updatedAt"), firebase::Value(end));
    };
    common(meeting.document);
    meeting.document.set(QStringLiteral("transcript"), firebase::Value(QString::fromUtf8(kWeeklySyncTranscript)));
    meeting.document.set(QStringLiteral("recap"), firebase::Value(QString::fromStdString(recap->value("recap", std::string()))));
    meeting.document.set(QStringLiteral("user_todos"), seeded_meeting_detail::todosValue(recap->value("user_todos", nlohmann::ordered_json::array())));
    meeting.document.set(QStringLiteral("meeting_minutes"), firebase::Value(minutes));
    common(meeting.listEntry);

    const QString root = QStringLiteral("users/") + uid;
    cloud.putDocument(database, root + QStringLiteral("/sessions/") + meeting.sessionId, meeting.document);
    cloud.putDocument(database, root + QStringLiteral("/sessionList/") + meeting.sessionId, meeting.listEntry);
    if (hook) hook(cloud, database, uid, meeting);
    return meeting;
}

}  // namespace rozi::test

#pragma once

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

class LLMService;
struct Message;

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
    std::optional<QString> chatHistory;
    bool identityResolutionAttempted = false;
    // Receives the raw answer streamed so far.
    std::function<void(const QString &)> onPartial;
    // The user's app-language code: the minutes are written in this language.
    QString languageCode = QStringLiteral("en");
};

// The minutes answer held nothing usable.
class MinutesFormatError : public std::runtime_error {
public:
    explicit MinutesFormatError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// The cleaning of a detailed-notes answer: outer fence, LaTeX symbols and anything before the H1
// title removed, doubled list markers repaired, template headings in the user's language.
class MeetingMinutesSanitizer {
public:
    // Throws MinutesFormatError when nothing is left.
    static QString sanitize(const QString &text, const QString &languageCode);
    // Replaces H2 lines whose lowercased, trimmed key (one trailing ":" dropped) the map holds;
    // lines inside code fences stay.
    static QString rewriteTemplateHeadings(const QString &markdown, const QMap<QString, QString> &headingMap);
};

// The detailed notes of a finished session: one Markdown document with an H1 title from one streamed
// language-model request ("meeting_minutes"). Failures reach the caller.
class MeetingMinutesService : public QObject {
    Q_OBJECT
public:
    using GatewayFactory = std::function<QCoro::Task<std::shared_ptr<LLMService>>()>;
    static constexpr std::chrono::seconds kGenerationLimit{900};
    static constexpr int kMaxOutputTokens = 16384;

    explicit MeetingMinutesService(QObject *parent = nullptr);
    explicit MeetingMinutesService(GatewayFactory gateway, QObject *parent = nullptr);

    // The cleaned minutes. Throws LLMException ("missing_transcript", "prompt_too_large", the
    // gateway's), TimeoutError or MinutesFormatError.
    QCoro::Task<QString> generateMinutes(MeetingMinutesRequest request);

    static std::vector<Message> buildMessages(const MeetingMinutesRequest &request, const QString &typeId);

private:
    GatewayFactory gateway_;
};

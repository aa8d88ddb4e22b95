#pragma once

#include "features/import/meeting_import_models.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <vector>

// Readers of Krisp's meeting tool answers: the search page (the tool result's structured
// content), the documents (one JSON text per text item) and the tool error's code.

struct KrispMeetingRef {
    QString meetingId;  // as received, never blank
    QString name;
    std::optional<QDateTime> date;
    std::optional<qint64> durationSeconds;
    std::optional<QUrl> url;  // with an authority
};

struct KrispSearchPage {
    std::vector<KrispMeetingRef> meetings;
};

struct KrispTurn {
    QString speaker;
    std::chrono::seconds offset{0};
    QString text;
};

struct KrispActionItem {
    QString title;  // never empty
    bool completed = false;
    std::optional<QString> dueDate;  // "YYYY-MM-DD"
};

struct KrispDocument {
    QString id;  // as received, never blank
    QString name;
    QString notes;
    QStringList summary;
    QStringList keyPoints;
    std::vector<KrispActionItem> actionItems;
    std::vector<KrispTurn> turns;
    bool transcriptUnavailable = false;
};

// Krisp refused the request: the account's plan does not include it.
class KrispPaidPlanRequired : public std::runtime_error {
public:
    KrispPaidPlanRequired() : std::runtime_error("KrispPaidPlanRequired") {}
};

// An empty page when `meetings` is not an array; entries without a usable id are skipped.
KrispSearchPage parseKrispSearchMeetings(const nlohmann::ordered_json &structuredContent);
// Items that are not a JSON object with an id are skipped.
std::vector<KrispDocument> parseKrispDocuments(const QStringList &textContent);
// The tool error's code: none when `isError` is false, "timeout" when the code, the message or a
// text mentions a time-out, the code when it is well formed, else "unknown".
std::optional<QString> krispToolErrorCode(const QStringList &textContent, const nlohmann::ordered_json &structuredContent, bool isError);
// Raises the failure the import run understands for a tool error (none: returns).
void throwForKrispToolError(const std::optional<QString> &code, const nlohmann::ordered_json &structuredContent);

// A listed meeting as the run sees it; the duration and the link ride in `extra`.
SourceMeetingRef krispSourceRef(const KrispMeetingRef &ref);
// The imported meeting of a ref and its document.
ImportedMeeting krispImportedMeeting(const SourceMeetingRef &ref, const KrispDocument &document);

namespace krisp_parser {
std::optional<QString> dueDate(const QString &text);
std::vector<KrispTurn> parseTurns(const QString &transcript);
QString expandSpeakers(const QString &text);
}  // namespace krisp_parser

#pragma once

#include "features/import/meeting_import_models.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <vector>

// Readers of Granola's meeting tool answers: a light XML-like markup inside the tool result's text,
// read with a position-keeping scanner that tolerates cut-off or unexpected markup.

struct GranolaMeetingRef {
    QString id;  // never empty
    QString title;
    std::optional<QDateTime> meetingAt;
    bool capturedByMe = false;
    std::optional<QUrl> url;  // with an authority
};

struct GranolaMeetingDetail {
    QString id;
    QString title;
    std::optional<QDateTime> meetingAt;
    std::optional<QUrl> url;
    QString summary;
    QString privateNotes;
    bool summaryMissing = true;
    bool summaryPending = false;
};

struct GranolaListPage {
    std::vector<GranolaMeetingRef> meetings;
    bool hasMore = false;
    std::optional<QString> nextCursor;
};

struct GranolaMeetingsResult {
    std::vector<GranolaMeetingDetail> meetings;
    QStringList omittedIds;
};

struct GranolaAccountInfo {
    std::optional<QString> email;
};

// The signed-in Granola user has no Granola account yet.
class GranolaNoAccount : public std::runtime_error {
public:
    GranolaNoAccount() : std::runtime_error("granola_no_account") {}
};

// Throws MeetingImportParseException "granola_account_malformed" unless the text is a JSON object.
GranolaAccountInfo parseGranolaAccountInfo(const QString &text);
// Throws "granola_list_malformed" without a consistent pagination.
GranolaListPage parseGranolaListMeetings(const QString &text);
// Throws "granola_details_malformed" without meetings_data and without omitted_meetings.
GranolaMeetingsResult parseGranolaGetMeetings(const QString &text);
std::optional<QString> granolaToolErrorCode(const nlohmann::ordered_json &structuredContent, bool isError);
// Non-negative, or none.
std::optional<int> granolaRetryAfterSeconds(const nlohmann::ordered_json &structuredContent);
// Raises the failure the import run understands for a tool error (none: returns).
void throwForGranolaToolError(const std::optional<QString> &code, const nlohmann::ordered_json &structuredContent,
                              const QStringList &textContent);

SourceMeetingRef granolaSourceRef(const GranolaMeetingRef &ref);
ImportedMeeting granolaImportedMeeting(const SourceMeetingRef &ref, const GranolaMeetingDetail &detail);

namespace granola_markup {
QString unescapeXml(const QString &text);
}

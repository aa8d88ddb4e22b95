#pragma once

// What the details screen does with a session's documents: their title and date, the format
// sheet's rows, the inputs of the all-data document, and the one action that copies a rendered
// document to the clipboard or saves it, ending in at most one toast.

#include "core/models/highlight.h"
#include "features/session_details/session_artifact_download_service.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace session_artifacts {

using Json = nlohmann::ordered_json;

inline const QString kRecapKind = QStringLiteral("recap");
inline const QString kDetailedNotesKind = QStringLiteral("detailed-notes");
inline const QString kAllDataKind = QStringLiteral("all-data");

// The session's trimmed `title`, else "Untitled Session" in the app's language.
QString artifactTitle(const Json &session);
// The session's `date` read as an ISO-8601 date-time, else `now`.
QDateTime artifactDate(const Json &session, const QDateTime &now);

// Equal non-empty local ids, else equal non-empty cloud ids.
bool matchesSessionArtifactHighlight(const QString &sessionCloudId, const QString &highlightCloudId,
                                     const QString &highlightLocalId, const QString &sessionLocalId);

// One row of the format sheet: its format, title, icon key, and whether it saves.
struct ArtifactFormatRow {
    ArtifactFileFormat format;
    QString title;
    QString iconKey;
    bool download;
};
// Text and Markdown for copying; for saving also Word and PDF.
std::vector<ArtifactFormatRow> artifactFormatRows(bool download);
// The rows as the format sheet binds them: {title, format ("text", "markdown", "docx", "pdf"),
// iconKey}.
QVariantList artifactFormatRowMaps(bool download);
// The format a sheet row names (anything unknown is text).
ArtifactFileFormat artifactFormatNamed(const QString &name);

// One exchange of the screen's chat as the all-data document takes it.
struct ArtifactChatEntry {
    std::optional<QString> question;
    QString answer;
    bool isSystemMessage = false;
    std::optional<qint64> timestampMs;
    bool isWelcome = false;
};
// The chat by time (an exchange without one counts as 0; ties keep their order), welcomes left out.
std::vector<SessionArtifactMessage> artifactMessages(std::vector<ArtifactChatEntry> chat);
// The session's `user_todos` (a list or its JSON text) in list order; anything else gives none.
std::vector<SessionArtifactTodo> artifactTodos(const Json &userTodos);
// The all-data input of `session`: `dateText` as given, the user's highlights of this session in
// list order, the chat and to-dos as given, the notes as plain text, the duration ("0" when
// absent), the recap and the detailed notes.
SessionArtifactInput allDataArtifactInput(const Json &session, const QString &dateText,
                                          const std::vector<Highlight> &userHighlights,
                                          std::vector<SessionArtifactMessage> messages,
                                          std::vector<SessionArtifactTodo> todos);

using ArtifactDocumentLoader = std::function<QCoro::Task<SessionArtifactDocument>()>;

// The copy-or-save action of the details screen's documents.
class SessionArtifactActions {
public:
    // `copyText` puts a text on the clipboard (the system clipboard when empty).
    explicit SessionArtifactActions(SessionArtifactDownloadService download,
                                    std::function<void(const QString &)> copyText = {});

    // Loads the document, then copies its text or Markdown ("Success" / "Content copied to
    // clipboard"; an empty text does nothing) or saves it in `format` ("Export saved
    // successfully"; a cancelled dialog shows nothing; a failure "Download Error"). Nothing at all
    // once `screen` is gone. Never throws.
    QCoro::Task<void> handle(QPointer<QObject> screen, QString kind, bool download, ArtifactFileFormat format,
                             ArtifactDocumentLoader loadDocument, QString title, QDateTime date) const;

    // A non-empty text to the clipboard with its success toast.
    void shareText(const QString &text) const;

private:
    SessionArtifactDownloadService download_;
    std::function<void(const QString &)> copyText_;
};

}  // namespace session_artifacts

/*
 * Turns a stored session and its screen state into the pieces its documents are built from, and
 * runs the copy or save of a finished document. The input functions read loosely typed JSON and
 * fall back to defaults for missing or malformed values. allDataArtifactInput gathers title,
 * highlights, notes, chat and to-dos into one input, taking the chat and to-dos already converted.
 * handle then awaits a document from the caller's loader and either renders it to text for the
 * clipboard or passes it to the download service. The screen is checked again after each wait,
 * because it can be destroyed in between.
 */
#include "features/session_details/session_artifact_actions.h"

#include "core/session/session_helpers.h"
#include "features/history/ports.h"
#include "l10n/localization_manager.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "ui/controls/rich_note_conversion.h"
#include "ui/theme/toast_service.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVariantMap>

#include <algorithm>

namespace session_artifacts {
namespace {

// A stored text, none when blank (the documents leave out a blank part either way).
std::optional<QString> storedText(const QString &text) { return text.isEmpty() ? std::nullopt : std::optional<QString>(text); }

// The default for an empty `copyText`. The pointer is tested first, so with no clipboard available
// the copy does nothing.
void systemCopy(const QString &text) {
    if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

// Thrown by handle when a copy is asked for in Word or PDF. handle's own catch takes it as a
// std::exception, so it ends as a log entry and an error toast and does not reach the caller.
class BinaryFormatError : public std::runtime_error {
public:
    BinaryFormatError() : std::runtime_error("Binary formats cannot be shared as text") { }
};

}  // namespace

QString artifactTitle(const Json &session) {
    // Trimming comes before the empty test, so a title of spaces alone also falls back to the
    // untitled text.
    const QString title = session_record::recordOf(session).title.trimmed();
    return title.isEmpty() ? LocalizationManager::currentOrEnglish().untitledSession() : title;
}

QDateTime artifactDate(const Json &session, const QDateTime &now) {
    const QString date = session_record::recordOf(session).date;
    if (date.isEmpty()) return now;
    // The parser takes JSON, so the date text is wrapped in a JSON string again. Both an
    // unreadable date and a parsed but invalid one fall back to `now`.
    const std::optional<QDateTime> parsed = session_helpers::parseSessionDate(Json(date.toStdString()));
    return parsed && parsed->isValid() ? *parsed : now;
}

bool matchesSessionArtifactHighlight(const QString &sessionCloudId, const QString &highlightCloudId,
                                     const QString &highlightLocalId, const QString &sessionLocalId) {
    // Two missing ids would compare equal, so both sides must be non-empty; otherwise a session
    // without an id would claim each highlight without one. Differing local ids do not decide
    // against a match: the cloud ids are still compared.
    if (!sessionLocalId.isEmpty() && !highlightLocalId.isEmpty() && sessionLocalId == highlightLocalId) return true;
    return !sessionCloudId.isEmpty() && !highlightCloudId.isEmpty() && sessionCloudId == highlightCloudId;
}

std::vector<ArtifactFormatRow> artifactFormatRows(bool download) {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    std::vector<ArtifactFormatRow> rows = {
        {ArtifactFileFormat::Text, download ? t.downloadAsText() : t.copyAsText(), QStringLiteral("artifact-format-text-icon"), download},
        {ArtifactFileFormat::Markdown, download ? t.downloadAsMarkdown() : t.copyAsMarkdown(),
         QStringLiteral("artifact-format-markdown-icon"), download},
    };
    // Word and PDF are files: they are saved, never copied as text.
    if (download) {
        rows.push_back({ArtifactFileFormat::Docx, t.downloadAsWord(), QStringLiteral("artifact-format-docx-icon"), true});
        rows.push_back({ArtifactFileFormat::Pdf, t.downloadAsPdf(), QStringLiteral("artifact-format-pdf-icon"), true});
    }
    return rows;
}

namespace {

// The format names of the sheet's rows, both ways.
constexpr std::pair<ArtifactFileFormat, const char *> kFormatNames[] = {
    {ArtifactFileFormat::Text, "text"},
    {ArtifactFileFormat::Markdown, "markdown"},
    {ArtifactFileFormat::Docx, "docx"},
    {ArtifactFileFormat::Pdf, "pdf"},
};

}  // namespace

QVariantList artifactFormatRowMaps(bool download) {
    QVariantList out;
    for (const ArtifactFormatRow &row : artifactFormatRows(download)) {
        // Stays empty if a format is missing from kFormatNames, so a new format needs an entry
        // there as well as a row in artifactFormatRows.
        QString name;
        for (const auto &[format, text] : kFormatNames)
            if (format == row.format) name = QLatin1String(text);
        out.push_back(QVariantMap{{"title", row.title}, {"format", name}, {"iconKey", row.iconKey}});
    }
    return out;
}

// The reverse of the names written by artifactFormatRowMaps. The comparison is case-sensitive:
// "pdf" gives Pdf, while "PDF" matches no entry and gives Text.
ArtifactFileFormat artifactFormatNamed(const QString &name) {
    for (const auto &[format, text] : kFormatNames)
        if (name == QLatin1String(text)) return format;
    return ArtifactFileFormat::Text;
}

std::vector<SessionArtifactMessage> artifactMessages(std::vector<ArtifactChatEntry> chat) {
    // Ordered through their positions: the entries themselves stay where they are.
    std::vector<std::size_t> order(chat.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stability keeps exchanges with equal times in chat order. Times of 200, none and 100 give
    // the positions 1, 2, 0, because the missing time counts as 0.
    std::stable_sort(order.begin(), order.end(), [&chat](std::size_t a, std::size_t b) {
        return chat[a].timestampMs.value_or(0) < chat[b].timestampMs.value_or(0);
    });
    std::vector<SessionArtifactMessage> out;
    for (const std::size_t i : order) {
        if (chat[i].isWelcome) continue;
        out.push_back({chat[i].question, chat[i].answer, chat[i].isSystemMessage});
    }
    return out;
}

std::vector<SessionArtifactTodo> artifactTodos(const Json &userTodos) {
    // A copy, because the stored value may be JSON text that has to be replaced by its parsed
    // list. Text that does not parse becomes null, which the array test below turns into an empty
    // result.
    Json list = userTodos;
    if (userTodos.is_string()) {
        std::optional<Json> parsed = JsonVariant::parseText<Json>(userTodos.get<std::string>());
        list = parsed ? std::move(*parsed) : Json();
    }
    std::vector<SessionArtifactTodo> out;
    if (!list.is_array()) return out;
    for (const Json &todo : list) {
        // value() throws on anything but an object, so other entries are skipped before their
        // fields are read.
        if (!todo.is_object()) continue;
        // A missing key reads as null, and the type is tested before each get, which would throw
        // on a mismatch. A to-do without usable text is kept with an empty one, and a flag that is
        // not a boolean counts as false.
        const Json text = todo.value("text", Json());
        const Json completed = todo.value("completed", Json());
        const Json exported = todo.value("is_exported", Json());
        out.push_back({text.is_string() ? QString::fromStdString(text.get<std::string>()) : QString(),
                       completed.is_boolean() && completed.get<bool>(), exported.is_boolean() && exported.get<bool>()});
    }
    return out;
}

SessionArtifactInput allDataArtifactInput(const Json &session, const QString &dateText,
                                          const std::vector<Highlight> &userHighlights,
                                          std::vector<SessionArtifactMessage> messages,
                                          std::vector<SessionArtifactTodo> todos) {
    SessionArtifactInput input;
    const SessionRecord record = session_record::recordOf(session);
    input.title = artifactTitle(session);
    input.dateText = dateText;
    // An absent id becomes an empty string, which matchesSessionArtifactHighlight treats as no id
    // at all.
    const QString localId = record.idText.value_or(QString());
    const QString cloudId = record.firestoreId.value_or(QString());
    for (const Highlight &h : userHighlights) {
        if (matchesSessionArtifactHighlight(cloudId, h.sessionFirestoreId, h.localSessionId.value_or(QString()), localId))
            input.highlights.push_back({h.title, h.mainIdea, h.cleanedQuote, h.aiInsight});
    }
    input.messages = std::move(messages);
    // Both lists are taken by value and moved on, so a caller that moves them in pays for no copy.
    input.todos = std::move(todos);
    // Notes stored as a map read as its JSON text.
    if (!record.sessionNotes.isEmpty()) input.notes = richNoteToPlainText(QVariant(record.sessionNotes)).trimmed();
    const QString duration = record.durationAsStored.value_or(QString());
    input.duration = duration.isEmpty() ? QStringLiteral("0") : duration;
    input.recap = storedText(record.recap);
    input.meetingMinutes = storedText(record.meetingMinutes);
    return input;
}

// An empty function is replaced here, once, so that shareText and handle can call copyText_
// without testing it.
SessionArtifactActions::SessionArtifactActions(SessionArtifactDownloadService download,
                                               std::function<void(const QString &)> copyText)
    : download_(std::move(download)), copyText_(copyText ? std::move(copyText) : systemCopy) { }

void SessionArtifactActions::shareText(const QString &text) const {
    if (text.isEmpty()) return;
    copyText_(text);
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    ToastService::showSuccess(t.success(), ToastService::described(t.copiedToClipboard()));
}

// A coroutine whose parameters are taken by value: they are kept in its frame and stay valid
// across the waits, where references to the caller's objects could dangle. After the first wait
// only these parameters and the local copies are used, not the members.
QCoro::Task<void> SessionArtifactActions::handle(QPointer<QObject> screen, QString kind, bool download,
                                                 ArtifactFileFormat format, ArtifactDocumentLoader loadDocument,
                                                 QString title, QDateTime date) const {
    // Copied before the first suspension: the screen that owns these actions may close meanwhile.
    const SessionArtifactDownloadService service = download_;
    const std::function<void(const QString &)> copyText = copyText_;
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    try {
        // The loader is called inside the try block, so an error thrown on the call and one thrown
        // while loading end in the same catch.
        QCoro::Task<SessionArtifactDocument> load = loadDocument();
        const SessionArtifactDocument document = co_await std::move(load);
        // QPointer turns null when the screen is destroyed. Without this test the text would still
        // be copied, or a save started, for a closed screen.
        if (!screen) co_return;
        if (!download) {
            // Tested only after loading and before rendering. artifactFormatRows offers no such
            // row for copying, so this guards against other callers.
            if (format != ArtifactFileFormat::Text && format != ArtifactFileFormat::Markdown) throw BinaryFormatError();
            const QString text = format == ArtifactFileFormat::Text ? SessionArtifactPlainTextRenderer::render(document)
                                                                    : SessionArtifactMarkdownRenderer::render(document);
            // An empty rendering leaves the clipboard as it was and shows no toast.
            if (text.isEmpty()) co_return;
            copyText(text);
            ToastService::showSuccess(t.success(), ToastService::described(t.copiedToClipboard()));
            co_return;
        }
        const QString dialogTitle = t.downloadSessionContentDialogTitle();
        QCoro::Task<ExportResult> save = service.download(date, kind, dialogTitle, document, format, title);
        const ExportResult result = co_await std::move(save);
        // The user may close the screen while the save is running, and a cancelled dialog is no
        // failure, so both end silently.
        if (!screen || result.cancelled()) co_return;
        if (result.success) {
            ToastService::showSuccess(t.success(), ToastService::described(t.exportSuccess()));
        } else if (result.error && result.error->type == ExportErrorType::UnsupportedCharacters) {
            ToastService::showError(t.downloadError(), ToastService::described(t.pdfUnsupportedCharactersError()));
        } else {
            ToastService::showError(t.downloadError(), ToastService::described(t.downloadFailedError()));
        }
    } catch (const std::exception &error) {
        // Logged before the screen is tested, so a failure leaves a trace even when nobody is
        // there to see the toast. Nothing is rethrown.
        logger().e(QStringLiteral("Failed to %1 Session artifact").arg(download ? u"download" : u"share"),
                   LogError(error));
        if (screen) ToastService::showError(t.downloadError(), ToastService::described(t.downloadFailedError()));
    }
}

}  // namespace session_artifacts

#pragma once

// The Details tab's own state over the overlay: which recap it presents (this tab's manual draft,
// the background draft, or the stored recap) with the banners and buttons around it, the recap made
// on request, the to-do rows, the detailed notes with their generation on request, and the copy and
// download of recap and notes. It lives as long as the overlay, so a run outlives a hidden tab.
#include "features/meeting_ai/ports.h"
#include "features/session_details/session_artifact_actions.h"
#include "features/session_details/session_details_overlay_screen.h"
#include "features/session_details/session_recap_presentation.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

namespace session_details {

using Json = nlohmann::ordered_json;

// A recap is made on request only from a transcript of at most this many UTF-16 code units.
inline constexpr int kManualRecapTranscriptLimit = 750000;
// Stored detailed notes shorter than this still offer their generation.
inline constexpr int kShortMinutesLength = 100;

// The session's `firestore_id` as text when it holds a value (even ""), else its `id` as text, else "".
QString recapDraftKeyForSession(const Json &session);
// The session's `id` when an integer, the integer its text holds, else none.
std::optional<qint64> recapLocalId(const Json &session);
// The normalised stored transcript ("" when missing).
QString sessionTranscriptForPrompt(const Json &session);
QString sessionTranscriptForPrompt(const SessionRecord &session);
// Calls `onAccepted` and answers true for a transcript within the limit, else `onRejected` and false.
bool runManualRecapPromptPreflight(const std::function<void()> &onAccepted, const std::function<void()> &onRejected,
                                   const QString &transcript);
// False exactly when the result's `generation_failed` is true.
bool manualRecapSummarySucceeded(const Json &result);
// Sets `recap` (and the speaker map's text when given) on `session` when it is the draft key's session.
void applyGeneratedManualRecapToSessionDetails(const std::optional<Json> &speakerMap, Json &session, const QString &draftKey,
                                               const QString &recap);
// The user text of a failed recap or notes generation of `errorKind`, else `fallback`.
QString summaryFailureToastDescription(const QString &errorKind, const QString &fallback);
// The team topic the session is filed under (with its cloud id), none for an own topic, no topic or
// a session without a cloud id.
std::optional<TeamArtifactTopic> teamArtifactTopicOf(const Json &session);
// The session's stored detailed notes: its `meeting_minutes` when a non-empty text, else none.
std::optional<QString> storedMinutes(const Json &session);
std::optional<QString> storedMinutes(const SessionRecord &session);

}  // namespace session_details

class SessionDetailsTabModel : public QObject {
    Q_OBJECT
    // The status card in place of the recap, to-dos and notes: the recovery card of a session whose
    // processing did not complete ({heading, body, actionLabel}; no action label: no retry), or the
    // card of a session still in progress with the chips of what it will produce.
    Q_PROPERTY(QVariantMap recoveryCard READ recoveryCard NOTIFY changed)
    Q_PROPERTY(bool showLiveCard READ showLiveCard NOTIFY changed)
    Q_PROPERTY(QStringList liveCardChips READ liveCardChips NOTIFY changed)
    // The recap group.
    Q_PROPERTY(bool showRecapGroup READ showRecapGroup NOTIFY changed)
    Q_PROPERTY(bool showTodosAndNotes READ showTodosAndNotes NOTIFY changed)
    Q_PROPERTY(QString processingBanner READ processingBanner NOTIFY changed)
    Q_PROPERTY(QString sharedBanner READ sharedBanner NOTIFY changed)
    Q_PROPERTY(QString recapText READ recapText NOTIFY changed)
    // There is a recap text to show: what the page's bindings test, without taking the text itself.
    Q_PROPERTY(bool hasRecapText READ hasRecapText NOTIFY changed)
    Q_PROPERTY(QString recapHtml READ recapHtml NOTIFY recapHtmlChanged)
    Q_PROPERTY(bool recapInProgress READ recapInProgress NOTIFY changed)
    Q_PROPERTY(bool isReadOnly READ isReadOnly NOTIFY changed)
    Q_PROPERTY(QString recapEmptyText READ recapEmptyText NOTIFY changed)
    Q_PROPERTY(bool showUpdateSummaryButton READ showUpdateSummaryButton NOTIFY changed)
    Q_PROPERTY(bool summaryGenerating READ summaryGenerating NOTIFY changed)
    Q_PROPERTY(bool showRecapActions READ showRecapActions NOTIFY changed)
    Q_PROPERTY(bool canRegenerateSummary READ canRegenerateSummary NOTIFY changed)
    // The to-dos: {key, id, text, completed, dueText} in display order.
    Q_PROPERTY(QVariantList todos READ todos NOTIFY todosChanged)
    // Their number, for the bindings that need no more (the list is made anew for every read).
    Q_PROPERTY(int todoCount READ todoCount NOTIFY todosChanged)
    Q_PROPERTY(bool canRegenerateTodos READ canRegenerateTodos NOTIFY changed)
    Q_PROPERTY(bool isRegeneratingTodos READ isRegeneratingTodos NOTIFY changed)
    // The detailed notes: their Markdown, laid into the view's document by the safe Markdown fill.
    Q_PROPERTY(QString minutesText READ storedMinutesText NOTIFY changed)
    Q_PROPERTY(bool hasMinutes READ hasMinutes NOTIFY changed)
    Q_PROPERTY(bool showGenerateMinutesButton READ showGenerateMinutesButton NOTIFY changed)
    Q_PROPERTY(bool showMinutesUnavailable READ showMinutesUnavailable NOTIFY changed)
    Q_PROPERTY(bool minutesGenerationActive READ minutesGenerationActive NOTIFY changed)
    Q_PROPERTY(bool isStreamingMinutes READ isStreamingMinutes NOTIFY changed)
    // The notes being written (their Markdown so far; "" when none are), and whether they hold text.
    Q_PROPERTY(QString streamingMinutesText READ streamingMinutesText NOTIFY changed)
    Q_PROPERTY(bool hasStreamingMinutesText READ hasStreamingMinutesText NOTIFY changed)
    Q_PROPERTY(bool canRegenerateMinutes READ canRegenerateMinutes NOTIFY changed)
    // The session part of the tab's read-aloud ids: the cloud id, else the local id ("" for neither).
    // Read here rather than from the overlay's whole map: turning that map (its long transcript
    // and notes) into script values costs the script heap a collection.
    Q_PROPERTY(QString readAloudKey READ readAloudKey NOTIFY changed)
    // The session whose read files and photos stand under the recap: its cloud id, "" without one
    // and for a session someone else shared (read only).
    Q_PROPERTY(QString recapAttachmentsSessionId READ recapAttachmentsSessionId NOTIFY changed)
public:
    using Json = nlohmann::ordered_json;

    explicit SessionDetailsTabModel(SessionDetailsOverlayScreen *overlay);
    ~SessionDetailsTabModel() override;

    QVariantMap recoveryCard() const;
    bool showLiveCard() const;
    QStringList liveCardChips() const;
    Q_INVOKABLE void retryProcessing();
    bool showRecapGroup() const;
    bool showTodosAndNotes() const;
    QString processingBanner() const;
    QString sharedBanner() const;
    QString recapText() const;
    bool hasRecapText() const { return !recapText().isEmpty(); }
    QString recapHtml() const;
    bool recapInProgress() const;
    bool isReadOnly() const;
    QString recapEmptyText() const;
    bool showUpdateSummaryButton() const;
    bool summaryGenerating() const { return summaryGenerating_; }
    bool showRecapActions() const;
    bool canRegenerateSummary() const;
    QVariantList todos() const;
    int todoCount() const;
    bool canRegenerateTodos() const;
    bool isRegeneratingTodos() const;
    bool hasMinutes() const;
    bool showGenerateMinutesButton() const;
    bool showMinutesUnavailable() const;
    bool minutesGenerationActive() const;
    bool isStreamingMinutes() const { return streamingMinutes_.has_value(); }
    QString streamingMinutesText() const { return streamingMinutes_.value_or(QString()); }
    bool hasStreamingMinutesText() const { return streamingMinutes_ && !streamingMinutes_->trimmed().isEmpty(); }
    bool canRegenerateMinutes() const;
    QString readAloudKey() const;
    QString recapAttachmentsSessionId() const;
    // The stored detailed notes as they are read aloud ("" when none), asked for at the press.
    Q_INVOKABLE QString storedMinutesText() const;

    // The transcript a recap made here summarises: the live engine's text for this device's running
    // live session, else the stored transcript normalised.
    QString summaryTranscriptForPrompt() const;

    // The recap made on request; the returned tasks complete without error in every case.
    QCoro::Task<void> generateSummary();
    QCoro::Task<void> generateMinutes();
    const ManualRecapDraft &manualDrafts() const { return *recaps_->drafts(); }

    Q_INVOKABLE void requestSummary();
    Q_INVOKABLE void requestMinutes();
    Q_INVOKABLE void toggleTodo(const QString &todoId, bool completed);
    Q_INVOKABLE void updateTodo(const QString &todoId, const QString &text, const QString &dueDate);
    Q_INVOKABLE void deleteTodo(const QString &todoId);
    Q_INVOKABLE void exportTodo(const QString &todoId);
    // The editor's check of an edited text: "" when it may be saved, else the error to show.
    Q_INVOKABLE QString todoTextError(const QString &text) const;
    Q_INVOKABLE void regenerateTodos();
    Q_INVOKABLE void copyTodos(bool markdown);
    // The format sheet's rows: {title, format, iconKey}.
    Q_INVOKABLE QVariantList formatRows(bool download) const;
    // Copies or saves the recap ("recap") or the detailed notes ("detailed-notes") in `format`
    // ("text" or "markdown").
    Q_INVOKABLE void deliverDocument(const QString &kind, bool download, const QString &format);
    QCoro::Task<void> deliver(QString kind, bool download, QString format);
    // Opens an http, https or mailto link of the recap or the notes; others are ignored.
    Q_INVOKABLE bool openLink(const QString &link);

    // Where documents are saved (the system save dialog unless set) and texts copied.
    void setSaveFunction(SaveFunction save) { save_ = std::move(save); }
    void setClipboardWriter(std::function<void(const QString &)> write) { copy_ = std::move(write); }
    void setLinkOpener(std::function<bool(const QUrl &)> open) { openUrl_ = std::move(open); }

signals:
    void changed();
    // Only when the to-do list changes: its rows (and an open editor) survive every other change.
    void todosChanged();
    // Only when the rendered recap or notes change: a rich text view lays its text out again on every
    // set, which for long notes costs far more than the comparison of the sources.
    void recapHtmlChanged();

private:
    const Json &session() const;
    // The overlay's record of `session()` (one per version of the map).
    const SessionRecord &shownRecord() const;
    SessionDetailsSources *sources() const;
    session_details::SessionRecapPresentation presentation() const;
    bool isLiveHere() const;
    // The local id of a stored session whose processing stalled and may be completed; none otherwise.
    std::optional<qint64> stuckSessionId() const;
    bool hasStatusCard() const;
    bool isAiEnabled() const;
    QString durationText() const;
    void setSummaryGenerating(bool on);
    // Marks the recap for rendering again when its markdown changed, and says so.
    void noteRenderedTextSources();

    // One rendering per text: the markdown last rendered and its rich text.
    struct RenderedText {
        QString markdown;
        QString html;
        bool rendered = false;
    };
    mutable RenderedText recapHtml_;
    // The length of the stored transcript as a prompt, by the shown session's version: the
    // regenerate button asks for it on every change, and a long transcript is costly to normalize.
    mutable std::optional<std::pair<int, qsizetype>> storedPromptLength_;
    qsizetype storedTranscriptPromptLength() const;
    // Whether the prompt is made of the running session's transcript rather than the stored one.
    bool promptsFromLiveTranscript() const;

    QPointer<SessionDetailsOverlayScreen> overlay_;
    // The recaps made here: their draft, their commit tokens, the session shown now.
    std::unique_ptr<ManualRecapRegenerator> recaps_;
    bool summaryGenerating_ = false;
    bool minutesGenerating_ = false;
    std::optional<QString> streamingMinutes_;
    int minutesGeneration_ = 0;
    SaveFunction save_;
    std::function<void(const QString &)> copy_;
    std::function<bool(const QUrl &)> openUrl_;
};

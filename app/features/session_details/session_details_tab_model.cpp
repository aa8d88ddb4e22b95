// The Details tab's state: the presented recap with its banners and buttons, the recap and the
// detailed notes made on request (only the newest run of a session stores, a result lands in the
// shown map only while the tab still shows its session), the to-do rows, and the documents.
#include "features/session_details/session_details_tab_model.h"

#include "core/session/session_context_helpers.h"
#include "core/session/session_custom_type_helpers.h"
#include "core/session/session_helpers.h"
#include "core/session/session_title.h"
#include "core/transcript/transcript_normalizer.h"
#include "features/history/ports.h"
#include "features/local_ai/ports.h"
#include "features/meeting_ai/ports.h"
#include "features/session_details/session_map_readers.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "ui/controls/markdown_rich_text.h"
#include "ui/theme/toast_service.h"

#include <QLocale>

namespace {

using Json = nlohmann::ordered_json;
using session_helpers::field;
using session_helpers::textOf;

// Lives at namespace scope so that session() can hand out a reference to an empty object when the
// overlay is gone.
const Json kEmpty = Json::object();

// The three overloads fold "missing" and "empty" into one none, so callers test a single state.
// Text made of spaces alone still counts as text here, as nothing is trimmed.
std::optional<QString> nonEmptyText(const QString &text) { return text.isEmpty() ? std::nullopt : std::optional<QString>(text); }

std::optional<QString> nonEmptyText(const std::optional<QString> &text) { return text ? nonEmptyText(*text) : std::nullopt; }

std::optional<QString> nonEmptyText(const Json &map, const char *key) {
    const Json &value = field(map, key);
    if (value.is_null()) return std::nullopt;
    const QString text = textOf(value);
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// The due date as the row shows it: a yyyy-MM-dd day in the medium date form, any other text as it is.
QString dueText(const Json &todo) {
    // The first ten characters decide. "2025-03-07T09:00:00Z" is cut to "2025-03-07" and, in an
    // English locale, shows as "Mar 7, 2025". "next week" does not parse as a day and comes back
    // whole, as does an impossible day such as "2025-02-30".
    const QString raw = textOf(field(todo, "dueDate"));
    if (raw.isEmpty()) return {};
    const QDate day = QDate::fromString(raw.left(10), QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid()) return raw;
    return QLocale().toString(day, QStringLiteral("MMM d, yyyy"));
}

// The signed-in user's id; none when nobody is signed in or the account cannot be read.
std::optional<QString> signedInUser(SessionDetailsSources *sources) {
    if (!sources) return std::nullopt;
    try {
        return sources->signedInUserId();
    } catch (const std::exception &) {
        // A failed read looks the same as nobody signed in. Both generation runs compare this
        // value from before and after their waits, so a read that fails only at the end makes a
        // signed-in run count as an account change.
        return std::nullopt;
    }
}

// The tab's recap generation and store over the overlay's sources (looked up at each call), and the
// draft key of the session the overlay shows now.
class OverlayRecapSources final : public ManualRecapRegenerator::Sources {
public:
    explicit OverlayRecapSources(SessionDetailsOverlayScreen *overlay) : model_(overlay) {}

    // Not a coroutine itself: with the overlay or its sources gone it throws at the call, before
    // there is a task to await.
    QCoro::Task<Json> generate(MeetingSummaryRequest request) override {
        SessionDetailsSources *sources = model_ ? model_->sources() : nullptr;
        if (!sources) throw std::runtime_error("Recap generation is not available");
        return sources->generateManualRecap(std::move(request));
    }
    QCoro::Task<bool> save(QVariant sessionId, QString recap, std::optional<QString> title) override {
        SessionDetailsSources *sources = model_ ? model_->sources() : nullptr;
        if (!sources) throw std::runtime_error("Recap storage is not available");
        // A 64-bit integer id stays a JSON number and anything else becomes a JSON string, so the
        // store can tell a local numeric id from a textual one. The save hook in generateSummary()
        // converts in the same way.
        const Json id = sessionId.typeId() == QMetaType::LongLong ? Json(sessionId.toLongLong()) : Json(sessionId.toString().toStdString());
        return sources->saveManualRecap(id, std::move(recap), std::move(title), std::nullopt);
    }
    std::optional<QString> shownKey() override {
        // With the overlay gone this gives an empty key, not none: both branches are a QString,
        // which then fills the optional.
        return model_ ? session_details::recapDraftKeyForSession(model_->sessionData()) : QString();
    }

private:
    // A guarded pointer, because the regenerator shares ownership of this object and may still
    // hold it after the overlay is destroyed.
    QPointer<SessionDetailsOverlayScreen> model_;
};

}  // namespace

// ---------------------------------------------------------------- free functions

std::optional<TeamArtifactTopic> session_details::teamArtifactTopicOf(const Json &session) {
    // Reads the snake_case key first and turns to the camelCase one when the first is missing or
    // blank, so {"topic_org_id": " ", "topicOrgId": "a1"} yields "a1".
    const auto either = [&session](const char *snake, const char *camel) {
        std::optional<QString> value = textAt(session, snake);
        if (!value || value->trimmed().isEmpty()) value = textAt(session, camel);
        return value ? value->trimmed() : QString();
    };
    TeamArtifactTopic team{session_record::cloudIdOf(session).value_or(QString()).trimmed(), either("topic_firestore_id", "topicId"),
                           either("topic_org_id", "topicOrgId")};
    // All three ids are needed to address a team topic; with one of them blank the result is none,
    // and the save then carries no team topic.
    if (team.sessionCloudId.isEmpty() || team.topicCloudId.isEmpty() || team.orgId.isEmpty()) return std::nullopt;
    return team;
}

namespace session_details {

QString recapDraftKeyForSession(const Json &session) {
    // The cloud id wins over the local one. This key decides whether a finished result still
    // belongs to the shown session, so the runs, the drafts and the background steps must all
    // build it here. A session with neither id has the empty key.
    if (const std::optional<QString> cloud = session_record::cloudIdOf(session)) return *cloud;
    return session_record::idTextOf(session).value_or(QString());
}

std::optional<qint64> recapLocalId(const Json &session) { return session_record::recordOf(session).idNumber; }

QString sessionTranscriptForPrompt(const Json &session) { return sessionTranscriptForPrompt(session_record::recordOf(session)); }

// The length checks and the prompts for a stored session share this text, so the size held against
// the limit is the size of what is sent.
QString sessionTranscriptForPrompt(const SessionRecord &session) { return normalizeTranscript(storedTranscriptValue(session)); }

bool runManualRecapPromptPreflight(const std::function<void()> &onAccepted, const std::function<void()> &onRejected,
                                   const QString &transcript) {
    // A transcript of exactly the limit is accepted. The size counts UTF-16 units, so a character
    // outside the basic plane, such as most emoji, counts as two.
    if (transcript.size() <= kManualRecapTranscriptLimit) {
        if (onAccepted) onAccepted();
        return true;
    }
    if (onRejected) onRejected();
    return false;
}

// Failure must be marked by the JSON value true. A missing flag, null or the string "true" all
// count as success.
bool manualRecapSummarySucceeded(const Json &result) { return field(result, "generation_failed") != Json(true); }

void applyGeneratedManualRecapToSessionDetails(const std::optional<Json> &speakerMap, Json &session, const QString &draftKey,
                                               const QString &recap) {
    // The user may have moved to another session while the recap was being made; a key that does
    // not match leaves the map untouched.
    if (recapDraftKeyForSession(session) != draftKey) return;
    session["recap"] = recap.toStdString();
    // The speaker map is stored as JSON text inside the session, not as a nested object. With none
    // given, the stored one stays.
    if (speakerMap) session["speaker_map"] = speakerMap->dump();
}

QString summaryFailureToastDescription(const QString &errorKind, const QString &fallback) {
    const AppLocalizations l = LocalizationManager::currentOrEnglish();
    // Starts from the shared descriptions and adds to them; an insert under a kind that is already
    // there replaces its text, so the entries below take precedence.
    QMap<QString, QString> texts = LlmErrorMessageResolver::pccDescriptions(l);
    texts.insert(QStringLiteral("context_too_long"), l.localAiContextTooLongError());
    texts.insert(QStringLiteral("prompt_too_large"), l.aiRequestTooLargeError());
    texts.insert(QStringLiteral("missing_transcript"), l.missingTranscriptGenerationError());
    texts.insert(QStringLiteral("local_model_missing"), l.localLlmNotReadyDescription());
    texts.insert(QStringLiteral("local_native_load_failed"), l.localAiNativeLoadFailedError());
    texts.insert(QStringLiteral("local_worker_temporarily_unavailable"), l.localAiTemporarilyUnavailableError());
    texts.insert(QStringLiteral("local_capacity_evidence_unavailable"), l.localAiMemoryCouldNotBeDetermined());
    texts.insert(QStringLiteral("local_capacity_insufficient"), l.localAiModelNeedsMoreMemory());
    texts.insert(QStringLiteral("local_android_memory_insufficient"), l.localAiAndroidMemoryRefusalError());
    texts.insert(QStringLiteral("local_generation_stalled"), l.localAiGenerationStalledError());
    // An empty kind is passed on as none, so that it is not looked up as if it were a kind of its
    // own.
    const std::optional<QString> kind = errorKind.isEmpty() ? std::nullopt : std::optional<QString>(errorKind);
    return LlmErrorMessageResolver::descriptionTextForKind(texts, kind, fallback);
}

std::optional<QString> storedMinutes(const Json &session) { return storedMinutes(session_record::recordOf(session)); }

// Notes stored as an empty string count as no notes, which hasMinutes() and the notes buttons
// build on.
std::optional<QString> storedMinutes(const SessionRecord &session) { return nonEmptyText(session.meetingMinutes); }

}  // namespace session_details

// ---------------------------------------------------------------- the port's defaults

QCoro::Task<nlohmann::ordered_json> SessionDetailsSources::generateManualRecap(MeetingSummaryRequest) {
    throw std::runtime_error("Recap generation is not available");
    // Never reached, but the co_return makes this function a coroutine. The exception is therefore
    // kept in the task and appears when the caller awaits it; without this line it would be thrown
    // straight from the call. The three defaults below work the same way.
    co_return Json();
}

QCoro::Task<bool> SessionDetailsSources::saveManualRecap(Json, QString, std::optional<QString>, std::optional<TeamArtifactTopic>) {
    throw std::runtime_error("Recap storage is not available");
    co_return false;
}

QCoro::Task<QString> SessionDetailsSources::generateMinutes(MeetingMinutesRequest) {
    throw std::runtime_error("Detailed notes generation is not available");
    co_return QString();
}

QCoro::Task<MinutesSaveOutcome> SessionDetailsSources::saveMinutes(Json, QString, std::optional<QString>, std::optional<TeamArtifactTopic>) {
    // A source that does not override this fails the run as a whole, so finished notes are
    // reported as not saved and do not reach the shown map.
    throw std::runtime_error("Failed to save meeting minutes");
    co_return MinutesSaveOutcome::discarded;
}

// ---------------------------------------------------------------- the overlay's accessor

SessionDetailsTabModel *SessionDetailsOverlayScreen::detailsTab() const {
    // Built at the first request, which is why a const accessor has to cast. The model takes the
    // overlay as its QObject parent and is deleted with it, so callers must not delete it.
    if (!detailsTab_) detailsTab_ = new SessionDetailsTabModel(const_cast<SessionDetailsOverlayScreen *>(this));
    return detailsTab_;
}

// ---------------------------------------------------------------- the model

SessionDetailsTabModel::SessionDetailsTabModel(SessionDetailsOverlayScreen *overlay)
    : QObject(overlay), overlay_(overlay), recaps_(makeManualRecapRegenerator(std::make_shared<OverlayRecapSources>(overlay))) {
    // Whatever the tab shows is derived on read from the overlay, the sources and the drafts.
    // Their signals are all funnelled into the one changed(), so a new input that affects the tab
    // needs a connection here or the view keeps its old values.
    connect(overlay, &SessionDetailsOverlayScreen::sessionDataChanged, this, &SessionDetailsTabModel::changed);
    connect(overlay, &SessionDetailsOverlayScreen::userTodosChanged, this, &SessionDetailsTabModel::changed);
    connect(overlay, &SessionDetailsOverlayScreen::userTodosChanged, this, &SessionDetailsTabModel::todosChanged);
    connect(overlay, &SessionDetailsOverlayScreen::aiProcessingChanged, this, &SessionDetailsTabModel::changed);
    connect(recaps_->drafts(), &ManualRecapDraft::draftChanged, this, &SessionDetailsTabModel::changed);
    // These connections are made once, from the sources the overlay has at this moment, so the
    // overlay needs its sources before detailsTab() is first called.
    if (SessionDetailsSources *s = overlay->sources()) {
        connect(s, &SessionDetailsSources::backgroundProcessingChanged, this, &SessionDetailsTabModel::changed);
        connect(s, &SessionDetailsSources::backgroundRecapDraftsChanged, this, &SessionDetailsTabModel::changed);
        connect(s, &SessionDetailsSources::sessionActiveChanged, this, &SessionDetailsTabModel::changed);
        connect(s, &SessionDetailsSources::liveTranscriptChanged, this, &SessionDetailsTabModel::changed);
    }
    // The rich text has a signal of its own, raised from here only when the recap itself changed,
    // so that frequent changes such as a growing live transcript do not make the view lay out the
    // same text again.
    connect(this, &SessionDetailsTabModel::changed, this, &SessionDetailsTabModel::noteRenderedTextSources);
}

namespace {

// The rich text of `markdown`, rendered again only when it differs from the one last rendered.
const QString &renderedOnce(const QString &markdown, QString (*render)(const QString &), auto &cache) {
    // The separate flag tells "never rendered" from "rendered from an empty text", which the
    // stored markdown alone could not. The returned reference points into the cache and holds its
    // value until the next render.
    if (!cache.rendered || cache.markdown != markdown) {
        cache.html = render(markdown);
        cache.markdown = markdown;
        cache.rendered = true;
    }
    return cache.html;
}

QString recapRichText(const QString &recap) { return markdownRichText(recapMarkdownForDisplay(recap)); }

}  // namespace

void SessionDetailsTabModel::noteRenderedTextSources() {
    // A text nobody has read yet has nobody to tell; it renders at its first read.
    if (recapHtml_.rendered && recapHtml_.markdown != recapText()) {
        // Clearing the flag also limits the signal to one per read: further changes stay silent
        // until recapHtml() is read and renders again.
        recapHtml_.rendered = false;
        emit recapHtmlChanged();
    }
}

// Closes the drafts before the members go, as the regenerator and a run still under way may
// outlive this tab.
SessionDetailsTabModel::~SessionDetailsTabModel() { recaps_->drafts()->close(); }

const nlohmann::ordered_json &SessionDetailsTabModel::session() const { return overlay_ ? overlay_->sessionData() : kEmpty; }

const SessionRecord &SessionDetailsTabModel::shownRecord() const {
    // A static, because the function returns a reference and needs something lasting to refer to
    // when there is no overlay.
    static const SessionRecord none = session_record::recordOf(kEmpty);
    return overlay_ ? overlay_->shownRecord() : none;
}

SessionDetailsSources *SessionDetailsTabModel::sources() const { return overlay_ ? overlay_->sources() : nullptr; }

bool SessionDetailsTabModel::isLiveHere() const {
    // Two things must agree: the overlay was opened for the active session, and the sources report
    // that a session is active now. Once the recording ends this turns false even though the
    // overlay's inputs still say active.
    return overlay_ && overlay_->inputs().isActive && sources() && sources()->isSessionActive();
}

bool SessionDetailsTabModel::isAiEnabled() const { return overlay_ && overlay_->aiProcessingEnabled(); }

bool SessionDetailsTabModel::isReadOnly() const { return overlay_ && overlay_->isSharedNotOwned(); }

session_details::SessionRecapPresentation SessionDetailsTabModel::presentation() const {
    const Json &map = session();
    const SessionRecord &record = shownRecord();
    // The same key is used for the background drafts, the manual draft and the stored text, so all
    // three candidates speak of one session.
    const QString key = session_details::recapDraftKeyForSession(map);
    const std::map<QString, QString> background = sources() ? sources()->backgroundRecapDrafts() : std::map<QString, QString>{};
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    QString stored;
    // A session without a recap gets a localized placeholder as its stored text. isRealRecap()
    // later recognises these same texts, so a new placeholder added here must be added there too.
    if (record.hasRecap) stored = record.recap;
    else if (overlay_ && overlay_->inputs().isActive && isAiEnabled()) stored = t.noSummaryYetClickUpdate();
    else stored = t.noSummaryAvailable();
    const ManualRecapDraft &drafts = *recaps_->drafts();
    // The manual draft takes part only when it was started for the shown session; a draft for
    // another session does not show up here.
    const std::optional<QString> manualKey = drafts.isActiveFor(key) ? std::optional<QString>(key) : std::nullopt;
    return session_details::resolveSessionRecapPresentation(background, manualKey, drafts.draft().value_or(QString()), stored, key);
}

std::optional<qint64> SessionDetailsTabModel::stuckSessionId() const {
    SessionDetailsSources *s = sources();
    if (!overlay_ || !s) return std::nullopt;
    const Json &map = session();
    const QString key = session_details::recapDraftKeyForSession(map);
    QHash<QString, QString> inFlight;
    // The check expects a map of running steps by session. Just this session's step is looked up,
    // so the map holds one entry or none.
    if (const auto step = s->processingStep(key)) inFlight.insert(key, *step);
    // A session live on this device or on another one is still being recorded and must not be
    // offered for recovery.
    const bool live = isLiveHere() || overlay_->isRemoteActiveSession();
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    // The overlay's record of the shown map, read once per map rather than at each check.
    return session_record::sessionIdIfStuckAndRetryable(s->finalizingSessionKey(), inFlight, live, t.sessionSummary(),
                                                        QSet<QString>{t.unableToGenerateSummary()}, shownRecord());
}

QVariantMap SessionDetailsTabModel::recoveryCard() const {
    SessionDetailsSources *s = sources();
    // An empty map means no card; hasStatusCard() and retryProcessing() both rely on that.
    if (!s || !stuckSessionId()) return {};
    const QString route = s->llmApi();
    const bool cloudRoute = route == QLatin1String("portkey") || route == QLatin1String("vertex");
    // The local and pcc routes qualify whatever the AI switch says, the two cloud routes only with
    // AI enabled, and any other route gets no card. With "vertex" and AI off, for example, a stuck
    // session shows nothing here.
    if (route != QLatin1String("local") && route != QLatin1String("pcc") && !(cloudRoute && isAiEnabled())) return {};
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    const bool tooLong = session_details::sessionTranscriptForPrompt(shownRecord()).size() > session_details::kManualRecapTranscriptLimit;
    // Readiness is a question for the local route alone; the other routes count as ready.
    const bool localReady = route != QLatin1String("local") || s->isLocalAiProcessReady();
    QVariantMap card{{"heading", t.sessionRecoveryHeading()}};
    // Only this branch sets a label for the button, and a filled label is what retryProcessing()
    // takes as leave to start.
    if (!tooLong && localReady) {
        card.insert("body", t.sessionRecoveryBody());
        card.insert("actionLabel", t.sessionRecoveryCtaComplete());
    } else {
        // Being too long outweighs the model not being ready: waiting for the local model would
        // not help such a transcript, so the "temporarily unavailable" text is kept for the case
        // where waiting can.
        card.insert("body", !tooLong && !localReady ? t.localAiTemporarilyUnavailableError() : t.sessionRecoveryBodyUnavailable());
        card.insert("actionLabel", QString());
    }
    return card;
}

void SessionDetailsTabModel::retryProcessing() {
    // The card is worked out again at the click, since the session may have recovered or the model
    // may have become unavailable after the card was drawn. A filled label also proves that
    // sources() is not null.
    if (!recoveryCard().value("actionLabel").toString().isEmpty())
        if (const auto id = stuckSessionId()) sources()->retryPostProcessing(*id);
}

bool SessionDetailsTabModel::showLiveCard() const {
    SessionDetailsSources *s = sources();
    if (!overlay_ || !s || !(isLiveHere() || overlay_->isRemoteActiveSession())) return false;
    // Once background processing has begun the session is past the stage this card describes, even
    // if it still counts as live.
    if (overlay_->isThisSessionProcessingInBackground()) return false;
    // The setting can be unknown; the card then stays hidden rather than promise results that may
    // not come.
    return s->aiCloudProcessingEnabled().value_or(false);
}

QStringList SessionDetailsTabModel::liveCardChips() const {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    QStringList chips{t.sessionLiveExpectationsChipTitle(), t.sessionLiveExpectationsChipSummary()};
    // Detailed notes are listed only when they are made automatically, so the card does not
    // announce something the user would have to ask for.
    if (sources() && sources()->autoMinutesEnabled()) chips << t.sessionLiveExpectationsChipDetailedNotes();
    return chips << t.sessionLiveExpectationsChipTodos();
}

bool SessionDetailsTabModel::hasStatusCard() const { return !recoveryCard().isEmpty() || showLiveCard(); }

bool SessionDetailsTabModel::showRecapGroup() const {
    // The status card takes the place of the recap group, so the two are not shown together.
    if (!overlay_ || hasStatusCard()) return false;
    const QString key = session_details::recapDraftKeyForSession(session());
    const std::map<QString, QString> background = sources() ? sources()->backgroundRecapDrafts() : std::map<QString, QString>{};
    return !session_details::shouldHideSessionSummaryDuringBackgroundProcessing(
        background, overlay_->isThisSessionProcessingInBackground(), key);
}

// Follows the recap group and adds one condition: while this session is being recorded here, the
// to-dos and notes stay hidden even if the recap group shows.
bool SessionDetailsTabModel::showTodosAndNotes() const { return showRecapGroup() && !isLiveHere(); }

QString SessionDetailsTabModel::processingBanner() const {
    return overlay_ ? overlay_->processingBannerText().value_or(QString()) : QString();
}

QString SessionDetailsTabModel::sharedBanner() const {
    return overlay_ ? overlay_->sharedInfoBannerText().value_or(QString()) : QString();
}

QString SessionDetailsTabModel::recapText() const { return presentation().recap; }

QString SessionDetailsTabModel::recapHtml() const { return renderedOnce(recapText(), recapRichText, recapHtml_); }

bool SessionDetailsTabModel::recapInProgress() const {
    // Anything but the stored text is a draft still being written, from the background or from a
    // manual run. A running step counts as well, which covers the time before the first draft text
    // arrives.
    if (presentation().source != session_details::RecapPresentationSource::Persisted) return true;
    const QString key = session_details::recapDraftKeyForSession(session());
    return !key.isEmpty() && sources() && sources()->processingStep(key).has_value();
}

QString SessionDetailsTabModel::recapEmptyText() const {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    // Progress is checked first, so that an empty recap under way does not read as "no summary".
    if (recapInProgress()) return t.generatingSummary();
    return overlay_ && overlay_->inputs().isActive ? t.noSummaryCurrentSession() : t.noSummary();
}

// A recap that is there and is not one of the placeholder texts.
static bool isRealRecap(const QString &recap) {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    // The placeholders are matched as substrings in the current language, so a text that merely
    // contains one is not taken as a real recap either.
    return !recap.isEmpty() && !recap.contains(t.noSummaryAvailable()) && !recap.contains(t.noSummaryYetClickUpdate());
}

bool SessionDetailsTabModel::showUpdateSummaryButton() const {
    if (!overlay_ || isReadOnly() || recapInProgress() || !isAiEnabled()) return false;
    // For the active session the button stays available with a recap already there, as the
    // transcript keeps growing. Any other session needs the overlay's consent and must have no
    // real recap yet.
    const bool live = overlay_->inputs().isActive;
    if (!live && !overlay_->shouldShowUpdateSummaryButton()) return false;
    if (!live && isRealRecap(recapText())) return false;
    // Last on purpose of cost: measuring may have to normalize the whole transcript, and the
    // cheaper checks above often settle the answer.
    return storedTranscriptPromptLength() <= session_details::kManualRecapTranscriptLimit;
}

// The actions stay in place during a run as well, so they do not vanish when the old recap gives
// way to a draft that is still empty.
bool SessionDetailsTabModel::showRecapActions() const { return isRealRecap(recapText()) || recapInProgress() || summaryGenerating_; }

bool SessionDetailsTabModel::canRegenerateSummary() const {
    // The length limit is the one the preflight in generateSummary() applies, so an action offered
    // here is not turned down at once for its size unless the transcript grows in between.
    return !isReadOnly() && !isLiveHere() && !recapInProgress() && !summaryGenerating_ &&
           storedTranscriptPromptLength() <= session_details::kManualRecapTranscriptLimit;
}

qsizetype SessionDetailsTabModel::storedTranscriptPromptLength() const {
    // The live transcript changes without a new version of the session: measured each time.
    if (promptsFromLiveTranscript()) return summaryTranscriptForPrompt().size();
    const int revision = overlay_ ? overlay_->sessionDataRevision() : -1;
    // Normalizing a long transcript is costly and several button states ask for its length on each
    // change, so the result is kept per session revision. An edit of the session data must raise
    // the revision, or this length goes stale. Without an overlay the revision is -1.
    if (!storedPromptLength_ || storedPromptLength_->first != revision)
        storedPromptLength_ = std::pair(revision, session_details::sessionTranscriptForPrompt(shownRecord()).size());
    return storedPromptLength_->second;
}

bool SessionDetailsTabModel::promptsFromLiveTranscript() const {
    // While paused, the stored transcript is used even though the session is still the active one.
    return overlay_ && overlay_->inputs().isActive && sources() && !sources()->isSessionPaused();
}

QString SessionDetailsTabModel::summaryTranscriptForPrompt() const {
    if (promptsFromLiveTranscript()) {
        const SessionDetailsSources::LiveTranscript live = sources()->liveTranscript();
        // Joins the settled text with the provisional tail that is still being recognised, so a
        // summary asked for in mid-sentence includes the latest words.
        return normalizeTranscriptWithTemp(Json(live.permanent.toStdString()), live.temp);
    }
    return session_details::sessionTranscriptForPrompt(shownRecord());
}

QString SessionDetailsTabModel::durationText() const {
    const SessionRecord &record = shownRecord();
    if (overlay_ && overlay_->inputs().isActive) {
        const QDateTime now = Clock::instance().now();
        // A start date that does not parse is replaced by now, which gives "0" instead of a
        // meaningless span. Otherwise whole minutes are counted and the rest is cut off: 2870
        // seconds since the start give "47".
        const QDateTime start = QDateTime::fromString(record.date, Qt::ISODateWithMs);
        return QString::number((start.isValid() ? start : now).secsTo(now) / 60);
    }
    return record.durationAsStored.value_or(QStringLiteral("0"));
}

void SessionDetailsTabModel::setSummaryGenerating(bool on) {
    // An unchanged flag sends no signal, so the cleanup at the end of a run can call this freely.
    if (summaryGenerating_ == on) return;
    summaryGenerating_ = on;
    emit changed();
}

// Returns at once while the run goes on by itself; its progress and result reach the view through
// changed() and toasts.
void SessionDetailsTabModel::requestSummary() { QCoro::connect(generateSummary(), this, [] {}); }

QCoro::Task<void> SessionDetailsTabModel::generateSummary() {
    // One manual summary at a time for this tab. The flag is raised by the preflight below, before
    // the first suspension, so a second click on the same thread finds it set.
    if (summaryGenerating_ || !overlay_) co_return;
    // The tab can be destroyed while the run is suspended. After the co_await, and inside the
    // hooks, members may be touched only once this pointer has been checked.
    QPointer self(this);
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    const QString prompt = summaryTranscriptForPrompt();
    // The running flag is set only on acceptance, so the rejected path may leave before the
    // cleanup object exists.
    const bool accepted = session_details::runManualRecapPromptPreflight([this] { setSummaryGenerating(true); }, {}, prompt);
    if (!accepted) {
        logger().w(QStringLiteral("Manual recap rejected (code=prompt_too_large, transcriptChars=%1, limit=%2)")
                       .arg(prompt.size())
                       .arg(session_details::kManualRecapTranscriptLimit));
        (void)ToastService::showError(t.error(), ToastService::described(t.transcriptUnprocessableError()));
        co_return;
    }

    // A copy, not a reference: the overlay may show another session by the time the answer
    // arrives, and the request, the key and the team topic must all describe the session the run
    // began with.
    const Json started = session();
    const SessionRecord startedRecord = session_record::recordOf(started);
    const QString draftKey = session_details::recapDraftKeyForSession(started);
    // A result is stored only for the account the run began for (local ids repeat across accounts).
    QPointer<SessionDetailsSources> sources = this->sources();
    const std::optional<QString> account = signedInUser(sources);
    // Every way out from here clears the running flag.
    struct Cleanup {
        QPointer<SessionDetailsTabModel> model;
        ~Cleanup() {
            // The destructor also runs when the coroutine ends after the tab is gone, hence the
            // check.
            if (model) model->setSummaryGenerating(false);
        }
    } cleanup{self};

    const std::optional<qint64> localId = session_details::recapLocalId(started);
    const QString cloudId = startedRecord.firestoreId.value_or(QString());
    // One of the two ids is enough. With neither there would be nowhere to store the result, so
    // the run stops before any generation is paid for.
    if (!localId && cloudId.isEmpty()) {
        logger().e(QStringLiteral("No valid session identifier (local or Firestore) found. Local dynamic ID: %1, Firestore ID: %2")
                       .arg(startedRecord.idText.value_or(QString()), cloudId));
        (void)ToastService::showError(t.error(), ToastService::described(t.cannotUpdateSummaryError()));
        co_return;
    }

    MeetingSummaryRequest request;
    request.transcript = prompt;
    request.customSessionTypeSnapshot = SessionCustomTypeHelpers::customSessionTypeSnapshot(started);
    // For an active session this is the time elapsed so far, for a stored one the duration in its
    // record.
    request.durationMinutes = session_details::wholeDurationMinutes(Json(durationText().toStdString()));
    if (!cloudId.isEmpty()) request.firestoreId = cloudId;
    request.meetingTypeId = overlay_->currentSessionTypeValue();
    if (const auto context = SessionContextHelpers::sessionContextSnapshot(std::optional<Json>(started))) request.sessionContextSnapshot = context->toJsonMap();
    const QDateTime date = QDateTime::fromString(startedRecord.date, Qt::ISODateWithMs);
    // An unreadable date is simply left out and the summary goes on, unlike the detailed notes,
    // which refuse to start without a date.
    if (date.isValid()) request.date = date;
    request.sessionId = localId;
    request.calendarContextJson = nonEmptyText(startedRecord.calendarContextJson);

    // A recap that drew on the team's history goes into the team topic the session was filed under.
    auto teamHistoryUsed = std::make_shared<bool>(false);
    // The flag is shared because the generation sets it and the save hook reads it later, when
    // either may have outlived the other's scope.
    request.onTeamHistoryUsed = [teamHistoryUsed] { *teamHistoryUsed = true; };
    const std::optional<TeamArtifactTopic> team = session_details::teamArtifactTopicOf(started);

    ManualRecapRegenerator::Hooks hooks;
    hooks.draftKey = draftKey;
    hooks.save = [sources, teamHistoryUsed, team](QVariant sessionId, QString recap, std::optional<QString> title) {
        if (!sources) throw std::runtime_error("Recap storage is not available");
        const Json id = sessionId.typeId() == QMetaType::LongLong ? Json(sessionId.toLongLong()) : Json(sessionId.toString().toStdString());
        // The topic comes from the starting snapshot, and the flag is read at save time, after the
        // generation had its chance to set it.
        return sources->saveManualRecap(id, std::move(recap), std::move(title), *teamHistoryUsed ? team : std::nullopt);
    };
    // Two missing ids compare equal, so a run begun while signed out is still accepted when nobody
    // is signed in at its end.
    hooks.sameAccount = [sources, account] { return signedInUser(sources) == account; };
    // The title from the shown session while it is still the one the run began for, else from the snapshot.
    hooks.title = [self, draftKey, startedRecord, t](const Json &result) {
        // The user may have renamed the session during the run, and the shown map then holds the
        // newer title. If another session is shown, its title must not leak in, so the starting
        // snapshot is used.
        const SessionRecord base = self && session_details::recapDraftKeyForSession(self->session()) == draftKey
                                       ? session_record::recordOf(self->session())
                                       : startedRecord;
        const std::optional<QString> baseTitle = nonEmptyText(base.title);
        std::optional<QString> newTitle = session_title::resolveSessionTitleForFinalize(nonEmptyText(base.calendarContextJson),
                                                                                        nonEmptyText(result, "title"), baseTitle, t.sessionSummary());
        // An unchanged title is reported as none, so an old value is not written again over the
        // same one. apply below likewise touches the title only when there is a new one.
        if (newTitle == baseTitle) newTitle.reset();
        return newTitle;
    };
    // The stored session changed either way; the shown map only while it is still that session.
    hooks.apply = [self, draftKey](const Json &, const QString &recap, const std::optional<QString> &newTitle) {
        if (!self || !self->overlay_) return;
        // Works on a copy and hands it back in one piece, so the overlay sees the title and the
        // recap change together in one update.
        Json map = self->session();
        if (session_details::recapDraftKeyForSession(map) != draftKey) return;
        if (newTitle) map["title"] = newTitle->toStdString();
        // No speaker map is passed, so a manual recap leaves the session's stored speaker names as
        // they are.
        session_details::applyGeneratedManualRecapToSessionDetails(std::nullopt, map, draftKey, recap);
        self->overlay_->updateSessionData(std::move(map));
    };

    try {
        auto regenerating = recaps_->regenerateWith(std::move(request), std::move(hooks));
        const ManualRecapRegenerator::Result done = co_await std::move(regenerating);
        // With the tab gone the user is told nothing, but the result is already stored or dropped
        // by then: the hooks do not need the tab for that.
        if (!self) co_return;
        switch (done.outcome) {
        case ManualRecapRegenerator::Outcome::stored:
            ToastService::showSuccess(t.success(), ToastService::described(t.manualRecapUpdatedSuccess()));
            break;
        // Logged only: the person now signed in did not ask for this summary.
        case ManualRecapRegenerator::Outcome::accountChanged:
            logger().i(QStringLiteral("Dropping the generated summary: the account changed during the run"));
            break;
        // A failure can also arrive as a regular answer that carries an error kind, without an
        // exception. The kind picks the message, and a cancellation is not shown as an error.
        case ManualRecapRegenerator::Outcome::failed: {
            const QString kind = textOf(field(done.answer, "error_kind"));
            if (LlmErrorMessageResolver::isCancellationKind(kind)) {
                logger().i(QStringLiteral("Summary regeneration cancelled by lifecycle cleanup"));
            } else {
                (void)ToastService::showError(
                    t.error(), ToastService::described(session_details::summaryFailureToastDescription(kind, t.failedToGenerateSummaryError())));
            }
            break;
        }
        // Neither of these outcomes calls for a message, so the run ends silently.
        case ManualRecapRegenerator::Outcome::superseded:
        case ManualRecapRegenerator::Outcome::discarded:
            break;
        }
    } catch (const std::exception &e) {
        // current_exception() works only while a handler is active, so this test has to stay
        // inside the catch block.
        if (LlmErrorMessageResolver::isCancellation(std::current_exception())) {
            logger().i(QStringLiteral("Summary regeneration cancelled by lifecycle cleanup"));
        } else {
            logger().e(QStringLiteral("Error generating summary"), e);
            // A thrown error gets the general message and its detail goes to the log; the messages
            // by kind above serve failures that come back as an answer.
            if (self) (void)ToastService::showError(t.error(), ToastService::described(t.failedToGenerateSummaryError()));
        }
    }
}

// ---------------------------------------------------------------- detailed notes

bool SessionDetailsTabModel::hasMinutes() const { return session_details::storedMinutes(shownRecord()).has_value(); }

QString SessionDetailsTabModel::storedMinutesText() const { return session_details::storedMinutes(shownRecord()).value_or(QString()); }

QString SessionDetailsTabModel::recapAttachmentsSessionId() const {
    if (!overlay_ || isReadOnly()) return QString();
    return session_record::cloudIdOf(session()).value_or(QString()).trimmed();
}

QString SessionDetailsTabModel::readAloudKey() const { return session_helpers::sessionIdentifierFromMap(session()).value_or(QString()); }

bool SessionDetailsTabModel::showGenerateMinutesButton() const {
    // The optional is set from the start of a run, even before any text has arrived, so the button
    // goes away at once.
    if (streamingMinutes_ || isReadOnly() || !isAiEnabled()) return false;
    // Notes below the short length are treated like missing ones and can be made again from here.
    // Missing notes count as length zero, while notes of exactly that length hide the button.
    return session_details::storedMinutes(shownRecord()).value_or(QString()).size() < session_details::kShortMinutesLength;
}

bool SessionDetailsTabModel::showMinutesUnavailable() const {
    // The counterpart of showGenerateMinutesButton(): for the same missing or short notes one of
    // the two shows, depending on whether this user may generate them.
    if (streamingMinutes_ || (!isReadOnly() && isAiEnabled())) return false;
    return session_details::storedMinutes(shownRecord()).value_or(QString()).size() < session_details::kShortMinutesLength;
}

bool SessionDetailsTabModel::minutesGenerationActive() const {
    if (minutesGenerating_) return true;
    const std::optional<qint64> id = session_record::localIdOf(session());
    // Background runs are known by local id, so for a session without one only this tab's own run
    // is seen.
    return id && sources() && sources()->isGeneratingMinutesInBackground(*id);
}

bool SessionDetailsTabModel::canRegenerateMinutes() const { return !isReadOnly() && !isLiveHere(); }

void SessionDetailsTabModel::requestMinutes() { QCoro::connect(generateMinutes(), this, [] {}); }

QCoro::Task<void> SessionDetailsTabModel::generateMinutes() {
    if (minutesGenerationActive() || !overlay_) co_return;
    QPointer self(this);
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    // Numbers the runs. A late partial text from an earlier run carries an old number and is
    // ignored, so it cannot overwrite the text of a newer one.
    const int generation = ++minutesGeneration_;
    // Copied for the same reason as in generateSummary(): the shown session can change at each of
    // the two suspensions below.
    const Json started = session();
    const QString draftKey = session_details::recapDraftKeyForSession(started);
    // Notes are stored only for the account the run began for.
    const std::optional<QString> account = signedInUser(sources());
    minutesGenerating_ = true;
    // Set but empty: this alone switches the view to "being written" and hides the generate button
    // before the first partial text.
    streamingMinutes_ = QString();
    emit changed();
    struct Cleanup {
        QPointer<SessionDetailsTabModel> model;
        int generation;
        ~Cleanup() {
            if (!model) return;
            // Only the newest run may clear the streaming text. Clearing it returns the view to
            // the stored notes, which by then include the new ones if they were applied.
            if (model->minutesGeneration_ == generation) model->streamingMinutes_.reset();
            model->minutesGenerating_ = false;
            emit model->changed();
        }
    } cleanup{self, generation};

    QPointer<SessionDetailsSources> sources = this->sources();
    const SessionRecord startedRecord = session_record::recordOf(started);
    const std::optional<QString> cloud = startedRecord.firestoreId;
    try {
        const QDateTime date = QDateTime::fromString(startedRecord.date, Qt::ISODateWithMs);
        // Thrown inside the try, so a missing date takes the same way out as other failures, with
        // a log line and a toast, and before any generation starts.
        if (!date.isValid()) throw std::runtime_error("The session has no valid date");
        MeetingMinutesRequest request;
        request.transcript = overlay_->detailsController() ? overlay_->detailsController()->getCurrentTranscript() : QString();
        // The controller's current transcript may hold more than the stored one and is preferred.
        // The stored text of the starting snapshot steps in when there is no controller or its
        // transcript is blank.
        if (request.transcript.trimmed().isEmpty()) request.transcript = session_details::sessionTranscriptForPrompt(started);
        request.date = date;
        request.customSessionTypeSnapshot = SessionCustomTypeHelpers::customSessionTypeSnapshot(started);
        request.firestoreId = cloud;
        request.meetingTypeId = overlay_->currentSessionTypeValue();
        if (const auto context = SessionContextHelpers::sessionContextSnapshot(std::optional<Json>(started))) request.sessionContextSnapshot = context->toJsonMap();
        request.sessionId = session_details::recapLocalId(started);
        request.calendarContextJson = nonEmptyText(startedRecord.calendarContextJson);
        auto teamHistoryUsed = std::make_shared<bool>(false);
        request.onTeamHistoryUsed = [teamHistoryUsed] { *teamHistoryUsed = true; };
        request.onPartial = [self, generation](const QString &text) {
            if (!self || self->minutesGeneration_ != generation) return;
            // Each partial text replaces the previous one, so the source has to send the whole
            // text so far and not just the new piece.
            self->streamingMinutes_ = text;
            emit self->changed();
        };
        if (!sources) throw std::runtime_error("Detailed notes generation is not available");
        auto generating = sources->generateMinutes(std::move(request));
        const QString minutes = co_await std::move(generating);
        // Checked between generating and saving, because local ids repeat across accounts and the
        // notes could otherwise land in another user's session with the same number.
        if (sources && signedInUser(sources) != account) {
            logger().i(QStringLiteral("Dropping the generated notes: the account changed during the run"));
            co_return;
        }
        // The sources can be destroyed during the generation; the finished text then has nowhere
        // to go and the run ends as a failed save.
        if (!sources) throw std::runtime_error("Failed to save meeting minutes");
        // Notes that drew on the team's history go into the team topic the session was filed under.
        auto saving = sources->saveMinutes(session_details::sessionIdValue(startedRecord), minutes, cloud,
                                           *teamHistoryUsed ? session_details::teamArtifactTopicOf(started) : std::nullopt);
        const MinutesSaveOutcome outcome = co_await std::move(saving);
        // Discarded notes were not stored, so they are not shown either and no toast claims
        // success.
        if (outcome == MinutesSaveOutcome::discarded) co_return;
        // Saving was a second suspension, so the tab, the account and the shown session are all
        // checked anew. Failing here only skips the update of the view: the notes are already
        // stored, and the toast below still reports it.
        if (self && self->overlay_ && signedInUser(sources) == account &&
            session_details::recapDraftKeyForSession(self->session()) == draftKey) {
            Json map = self->session();
            map["meeting_minutes"] = minutes.toStdString();
            self->overlay_->updateSessionData(std::move(map));
        }
        meeting_ai::showMinutesSaveOutcomeToast(outcome);
    } catch (const std::exception &e) {
        // Kept in a variable because both the cancellation test and the lookup of the message need
        // the same exception.
        const std::exception_ptr error = std::current_exception();
        if (LlmErrorMessageResolver::isCancellation(error)) {
            logger().i(QStringLiteral("Detailed notes generation cancelled by lifecycle cleanup"));
        } else {
            logger().w(QStringLiteral("Error generating minutes: %1").arg(QString::fromUtf8(e.what())));
            if (self)
                (void)ToastService::showError(t.error(), ToastService::described(session_details::summaryFailureToastDescription(
                                                             LlmErrorMessageResolver::kindFor(error), t.failedToGenerateMinutesError())));
        }
    }
}

// ---------------------------------------------------------------- to-dos

int SessionDetailsTabModel::todoCount() const { return overlay_ ? int(overlay_->orderedUserTodos().size()) : 0; }

QVariantList SessionDetailsTabModel::todos() const {
    QVariantList out;
    if (!overlay_) return out;
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    for (const session_details::KeyedTodo &entry : overlay_->orderedUserTodos()) {
        const Json &text = field(entry.todo, "text");
        // A missing text gets a placeholder, while an empty one stays empty. The two flags need
        // the JSON value true, so 1 or "true" read as false. "dueText" is the day for display and
        // "dueDate" the raw value for editing. Export needs an id, and the id is also how a
        // running export is recognised.
        out.push_back(QVariantMap{{"key", entry.key},
                                  {"id", textOf(field(entry.todo, "id"))},
                                  {"text", text.is_null() ? t.todoItemNoText() : textOf(text)},
                                  {"completed", field(entry.todo, "completed") == Json(true)},
                                  {"dueText", dueText(entry.todo)},
                                  {"dueDate", textOf(field(entry.todo, "dueDate"))},
                                  {"canExport", !textOf(field(entry.todo, "id")).trimmed().isEmpty()},
                                  {"exported", field(entry.todo, "is_exported") == Json(true)},
                                  {"exporting", overlay_->isExportingTodo(textOf(field(entry.todo, "id")))}});
    }
    return out;
}

bool SessionDetailsTabModel::canRegenerateTodos() const { return overlay_ && overlay_->canRegenerateTodos(); }

bool SessionDetailsTabModel::isRegeneratingTodos() const { return overlay_ && overlay_->isRegeneratingTodos(); }

void SessionDetailsTabModel::toggleTodo(const QString &todoId, bool completed) {
    // Read-only sessions are refused here as well as in the view, so a call that comes from
    // elsewhere cannot change a shared session's to-dos. The update, delete and export methods do
    // the same.
    if (overlay_ && !isReadOnly()) QCoro::connect(overlay_->handleToggleComplete(todoId, completed), this, [] {});
}

void SessionDetailsTabModel::updateTodo(const QString &todoId, const QString &text, const QString &dueDate) {
    if (!overlay_ || isReadOnly()) return;
    const QString due = dueDate.trimmed();
    // A blank due date is sent as JSON null, which is distinct from an empty string. Both inputs
    // are trimmed first, so a date field holding only spaces also becomes null.
    QCoro::connect(overlay_->handleUpdateTodo(todoId, text.trimmed(), due.isEmpty() ? Json() : Json(due.toStdString())), this, [] {});
}

void SessionDetailsTabModel::deleteTodo(const QString &todoId) {
    if (overlay_ && !isReadOnly()) QCoro::connect(overlay_->handleDeleteTodo(todoId), this, [] {});
}

void SessionDetailsTabModel::exportTodo(const QString &todoId) {
    if (overlay_ && !isReadOnly()) QCoro::connect(overlay_->handleExportTodo(todoId), this, [] {});
}

QString SessionDetailsTabModel::todoTextError(const QString &text) const {
    // An empty result means the text may be used; a text of spaces alone is reported as empty, in
    // line with the trimming in updateTodo().
    return text.trimmed().isEmpty() ? LocalizationManager::currentOrEnglish().todoEditTextEmptyError() : QString();
}

void SessionDetailsTabModel::regenerateTodos() {
    if (overlay_ && canRegenerateTodos()) QCoro::connect(overlay_->triggerRegenerateTodos(), this, [] {});
}

void SessionDetailsTabModel::copyTodos(bool markdown) {
    // Open to read-only viewers too, as copying changes nothing in the session.
    if (overlay_) overlay_->shareTodosAs(markdown);
}

// ---------------------------------------------------------------- documents and links

QVariantList SessionDetailsTabModel::formatRows(bool download) const { return session_artifacts::artifactFormatRowMaps(download); }

void SessionDetailsTabModel::deliverDocument(const QString &kind, bool download, const QString &format) {
    QCoro::connect(deliver(kind, download, format), this, [] {});
}

// The arguments are taken by value because the coroutine goes on after deliverDocument() has
// returned, when references to the caller's strings could dangle.
QCoro::Task<void> SessionDetailsTabModel::deliver(QString kind, bool download, QString format) {
    if (!overlay_) co_return;
    const Json map = session();
    SessionArtifactDocument document;
    // The recap is delivered as the tab presents it, so a draft in progress or a placeholder can
    // be what is composed. Detailed notes come from the stored text, not from one still streaming,
    // and an unknown kind ends without a message.
    if (kind == session_artifacts::kRecapKind) document = SessionArtifactComposer::recap(recapText());
    else if (kind == session_artifacts::kDetailedNotesKind) document = SessionArtifactComposer::detailedNotes(session_details::storedMinutes(map).value_or(QString()));
    else co_return;
    // Lives in the coroutine's frame and so lasts until the awaited handling below has finished;
    // it must not become a temporary inside that call.
    const session_artifacts::SessionArtifactActions actions(SessionArtifactDownloadService(FileDeliveryService(save_)), copy_);
    const ArtifactFileFormat fileFormat = session_artifacts::artifactFormatNamed(format);
    auto handling = actions.handle(QPointer<QObject>(this), kind, download, fileFormat,
                                   [document]() -> QCoro::Task<SessionArtifactDocument> { co_return document; },
                                   session_artifacts::artifactTitle(map), session_artifacts::artifactDate(map, Clock::instance().now()));
    co_await std::move(handling);
}

bool SessionDetailsTabModel::openLink(const QString &link) { return openMarkdownLink(link, openUrl_); }

// The overlay's frame: the split of the desktop layouts with the chat pane and its drags, the
// header's title, icon and metadata, and the header menu's dispatch.
#include "features/session_details/session_details_overlay_screen.h"

#include "core/session/session_helpers.h"
#include "features/history/ports.h"
#include "l10n/language_tables.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>

using session_helpers::textOf;

namespace {

using Json = nlohmann::ordered_json;

QString languageCode() {
    // Without a localization manager the header falls back to English.
    LocalizationManager *manager = LocalizationManager::current();
    return manager ? manager->locale().language : QStringLiteral("en");
}

// The header's date formatters and locales, made once per process and language: making an ICU
// formatter costs far more than formatting with one, and every opened session formats its date.
// Used from the main thread only.
const language_tables::LocalDateFormatter &headerFormatter(const QString &code, const char *skeleton) {
    // Each pair of language and skeleton has its own entry, so one language's verbose header uses
    // two: the date and the time. Entries are never removed and sit behind pointers, so a returned
    // reference stays valid while others are added.
    static std::map<std::pair<QString, std::string>, std::unique_ptr<language_tables::LocalDateFormatter>> formatters;
    auto key = std::make_pair(code, std::string(skeleton));
    auto it = formatters.find(key);
    if (it == formatters.end()) it = formatters.emplace(key, std::make_unique<language_tables::LocalDateFormatter>(code, skeleton)).first;
    return *it->second;
}

const QLocale &headerLocale(const QString &code) {
    // A std::map does not move its elements when it grows, so references handed out earlier stay
    // good.
    static std::map<QString, QLocale> locales;
    auto it = locales.find(code);
    if (it == locales.end()) it = locales.emplace(code, QLocale(language_tables::dateFormattingLocale(code))).first;
    return it->second;
}

// Reads an ISO text and gives it in local time: "2024-05-01T10:00:00Z" becomes 12:00 on a machine
// two hours ahead of UTC. Missing, blank or unreadable text gives no date, which lets headerStart
// try its next source.
std::optional<QDateTime> isoDate(const std::optional<QString> &value) {
    if (!value) return std::nullopt;
    const QString text = value->trimmed();
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid()) return std::nullopt;
    return parsed.toLocalTime();
}

// The team-topic dialog's confirmed upload: the change again, confirmed.
QCoro::Task<void> assignConfirmedTopic(QPointer<SessionDetailsOverlayScreen> overlay, std::optional<topics::AssignableTopic> topic,
                                       bool created) {
    // The confirmation can come long after the dialog was opened, when the overlay may no longer
    // exist.
    if (!overlay) co_return;
    co_await overlay->handleTopicChange(std::move(topic), created, true);
}

}  // namespace

// Ties whatever the header, its menu and the split depend on to two signals, headerChanged and
// splitChanged. The details controller and the sources must be in place before this runs, since
// sources set later are not connected here.
void SessionDetailsOverlayScreen::connectFrameSignals() {
    connect(this, &SessionDetailsOverlayScreen::sessionDataChanged, this, &SessionDetailsOverlayScreen::headerChanged);
    connect(detailsController_, &SessionDetailsController::sessionStateChanged, this, &SessionDetailsOverlayScreen::headerChanged);
    // The menu offers "Attach audio file" by the recording check.
    connect(this, &SessionDetailsOverlayScreen::audioChanged, this, &SessionDetailsOverlayScreen::headerChanged);
    if (!sources_) return;
    // The loop works only because these signals have the same member pointer type; one with other
    // arguments would not fit the list and needs a connect of its own.
    for (auto signal : {&SessionDetailsSources::backgroundProcessingChanged, &SessionDetailsSources::sessionPausedChanged,
                        &SessionDetailsSources::sessionActiveChanged, &SessionDetailsSources::currentSessionChanged,
                        &SessionDetailsSources::topicsChanged})
        connect(sources_.data(), signal, this, &SessionDetailsOverlayScreen::headerChanged);
    connect(sources_.data(), &SessionDetailsSources::desktopChatFractionChanged, this, &SessionDetailsOverlayScreen::splitChanged);
}

// ---------------------------------------------------------------- the split

double SessionDetailsOverlayScreen::chatFraction() const {
    // The stored fraction is only an input: the split object has the last word, so that a drag can
    // show a width that is not stored yet. Without sources the balanced fraction stands in.
    return split_.fraction(sources_ ? sources_->desktopChatFraction() : session_details::kBalancedFraction);
}

// Answers for a fraction the caller names, while splitContentWidth uses the one now in force.
double SessionDetailsOverlayScreen::splitContentWidthAt(double width, double fraction) const {
    return session_details::chatSplitContentWidth(width, fraction);
}

double SessionDetailsOverlayScreen::splitContentWidth(double width) const {
    return session_details::chatSplitContentWidth(width, chatFraction());
}

// Nothing is stored while the drag runs; handleChatResizeEnd does that once. The signal goes out
// only when the drag reports a change, which spares the view needless layouts.
void SessionDetailsOverlayScreen::handleChatResizeDelta(double dx, double width) {
    if (split_.drag(dx, width, sources_ ? sources_->desktopChatFraction() : session_details::kBalancedFraction)) emit splitChanged();
}

void SessionDetailsOverlayScreen::handleChatResizeEnd() {
    const std::optional<SessionChatSplit::Release> release = split_.release();
    // No release means there was no drag to finish, so neither the stored fraction nor the mode is
    // touched.
    if (!release) return;
    // The drag ended in the chat-only layout: besides the fraction, the mode is stored and the
    // desktop tab is switched.
    if (release->chatOnly) {
        split_.endDrag();
        if (sources_) {
            sources_->setDesktopChatFraction(release->fraction);
            sources_->setDesktopLayoutMode(DesktopLayoutMode::ChatOnly);
        }
        selectDesktopTab(1);
        emit splitChanged();
        return;
    }
    // Stored before the drag ends: from endDrag on, chatFraction goes by the stored value, and the
    // other order would let a reader in between see the width from before the drag.
    if (sources_) sources_->setDesktopChatFraction(release->fraction);
    split_.endDrag();
    emit splitChanged();
}

void SessionDetailsOverlayScreen::handleFullWidthChatDrag(double dx) {
    // The split is asked first so that the movement is counted even without sources. Once it
    // reports that the card was dragged far enough, the layout leaves chat-only for chat focus.
    if (split_.dragChatOnlyCard(dx) && sources_) sources_->setDesktopLayoutMode(DesktopLayoutMode::ChatFocus);
}

void SessionDetailsOverlayScreen::handleFullWidthChatDragEnd() { split_.endChatOnlyCardDrag(); }

// Takes the names that desktopLayoutModeName gives; an unknown one changes nothing. For the two
// split modes the fraction is set before the mode, so that whoever reacts to the mode already
// finds the matching width. Chat-only leaves the fraction alone.
void SessionDetailsOverlayScreen::selectChatLayoutMode(const QString &mode) {
    if (!sources_) return;
    if (mode == QLatin1String("balanced")) {
        sources_->setDesktopChatFraction(session_details::kBalancedFraction);
        sources_->setDesktopLayoutMode(DesktopLayoutMode::Balanced);
    } else if (mode == QLatin1String("chatFocus")) {
        sources_->setDesktopChatFraction(session_details::kChatFocusFraction);
        sources_->setDesktopLayoutMode(DesktopLayoutMode::ChatFocus);
    } else if (mode == QLatin1String("chatOnly")) {
        sources_->setDesktopLayoutMode(DesktopLayoutMode::ChatOnly);
    }
}

// ---------------------------------------------------------------- the header

bool SessionDetailsOverlayScreen::isHeaderLive() const {
    // Either sign is enough: the controller's own live state, or this being the session now
    // running.
    return (detailsController_ && detailsController_->isLive()) || isEffectivelyCurrentSession();
}

// Live wins over processing, so the two states never hold together and the title needs no further
// tie-break.
bool SessionDetailsOverlayScreen::isHeaderProcessing() const { return !isHeaderLive() && isThisSessionProcessingInBackground(); }

// Picks the first that applies: a live session shows its title or "current session"; any other
// shows its title, then the processing step, then the untitled text. Only the live title is
// trimmed, so a title of spaces counts as empty there but is shown as it is elsewhere.
QString SessionDetailsOverlayScreen::headerTitle() const {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    const QString title = shownRecord().title;
    if (isHeaderLive()) {
        const QString trimmed = title.trimmed();
        return trimmed.isEmpty() ? t.currentSession() : trimmed;
    }
    if (!title.isEmpty()) return title;
    if (isHeaderProcessing()) {
        const std::optional<QString> step = thisSessionProcessingStep();
        // The bare English "Processing..." says nothing more than the localized text below, so
        // that text is shown instead.
        if (step && !step->isEmpty() && *step != QLatin1String("Processing...")) return *step;
        return t.finalizingSession();
    }
    return t.untitledSession();
}

// Tries the date text, then the start in milliseconds, then the start text. A date that is present
// but cannot be parsed does not end the search; it falls through to the next one.
std::optional<QDateTime> SessionDetailsOverlayScreen::headerStart() const {
    const SessionRecord &session = shownRecord();
    if (auto date = isoDate(session.date)) return date;
    if (session.startTimeMsecs) return QDateTime::fromMSecsSinceEpoch(*session.startTimeMsecs).toLocalTime();
    return isoDate(session.startTimeText);
}

int SessionDetailsOverlayScreen::headerDurationMinutes() const {
    const std::optional<double> duration = shownRecord().durationNumber;
    // The bounds are checked before the cast because converting NaN or a number too large for an
    // int is undefined in C++. The fraction is cut off: 42.9 gives 42. A missing or unusable
    // duration gives 0.
    return duration && std::isfinite(*duration) && std::abs(*duration) < 1e9 ? int(*duration) : 0;
}

QString SessionDetailsOverlayScreen::headerDateVerbose() const {
    const auto start = headerStart();
    if (!start) return {};
    const QString code = languageCode();
    const qint64 startMs = start->toMSecsSinceEpoch();
    // The text is kept with the start and language it was made for and is made again only when one
    // of them differs. A change of language therefore needs no separate reset.
    if (!headerDateVerbose_ || headerDateVerbose_->startMs != startMs || headerDateVerbose_->language != code)
        headerDateVerbose_ = FormattedHeaderDate{startMs, code,
                                                 headerFormatter(code, "yMMMMEEEEd").format(*start) + QStringLiteral(" • ") +
                                                     headerFormatter(code, "jm").format(*start)};
    return headerDateVerbose_->text;
}

QString SessionDetailsOverlayScreen::headerDateCompact() const {
    const auto start = headerStart();
    if (!start) return {};
    const QString code = languageCode();
    const QLocale &locale = headerLocale(code);
    // The three parts go in with one arg call, which fills the places in a single pass; chained
    // calls would also replace a "%2" that happened to stand in a text already inserted.
    return QStringLiteral("%1, %2, %3")
        .arg(locale.toString(*start, QStringLiteral("ddd")), locale.toString(*start, QStringLiteral("MMM d")),
             headerFormatter(code, "jm").format(*start));
}

QString SessionDetailsOverlayScreen::headerDurationVerbose() const {
    const qint64 minutes = headerDurationMinutes();
    const AppLocalizations &t = LocalizationManager::currentOrEnglish();
    // Covers missing, unusable and negative durations too, since headerDurationMinutes turns the
    // first two into 0. One minute has its own text, and 45 gives "45 " followed by the word for
    // minutes.
    if (minutes <= 0) return t.underAMinute();
    if (minutes == 1) return t.oneMinute();
    return QString::number(minutes) + QLatin1Char(' ') + t.minutes();
}

QString SessionDetailsOverlayScreen::headerDurationCompact() const {
    return LocalizationManager::currentOrEnglish().minutesShort(headerDurationMinutes());
}

// The live state is asked first: a running session shows active or paused even if it already has
// an audio path, and "play" is left to sessions that are over.
QString SessionDetailsOverlayScreen::sessionIconKind() const {
    if (isHeaderLive()) return sources_ && sources_->isSessionPaused() ? QStringLiteral("paused") : QStringLiteral("active");
    return shownRecord().audioFilePath.isEmpty() ? QStringLiteral("plain") : QStringLiteral("play");
}

// ---------------------------------------------------------------- the header menu

void SessionDetailsOverlayScreen::runMenuAction(const QString &value) {
    if (!menuActions().contains(value)) return;  // an entry no longer offered does nothing
    if (value == QLatin1String("copy_link")) {
        copySessionLink();
    } else if (value == QLatin1String("resend_recap")) {
        fireAndForget(handleResendRecapEmail(), QStringLiteral("Error resending recap email"));
    } else if (value == QLatin1String("attach_audio")) {
        attachAudio();
    } else if (value == QLatin1String("invite")) {
        const SessionRecord session = session_record::recordOf(sessionData_);
        // Empty when the session has no cloud id. A team share is still requested then, with the
        // empty id; the plain invite below prefers the local id and uses this one only as a
        // fallback.
        const QString cloudId = session.firestoreId.value_or(QString());
        if (sources_ && sources_->teamShareAvailable()) {
            emit teamShareRequested(cloudId, session.title);
            return;
        }
        emit inviteRequested(session.localId ? QString::number(*session.localId) : cloudId, session.title);
    } else if (value == QLatin1String("export_webhook")) {
        fireAndForget(exportToWebhook(), QStringLiteral("Error exporting to webhook"));
    } else if (value == QLatin1String("remove_from_team")) {
        fireAndForget(removeFromTeamTopic(), QStringLiteral("Error removing session from team topic"));
    } else if (value == QLatin1String("share") || value == QLatin1String("download")) {
        // The document's labels are those of the language shown when the sheet opens.
        allDataLabels_ = SessionArtifactLabels::fromLocalizations(LocalizationManager::currentOrEnglish());
        // The flag tells download from copy. The labels kept above are read later by
        // handleAllDataArtifact, so a change of language while the sheet is open does not alter
        // the document.
        emit allDataArtifactOptionsRequested(value == QLatin1String("download"));
    }
}

// ---------------------------------------------------------------- the topic badge

bool SessionDetailsOverlayScreen::hasTopicBadge() const {
    topics::TopicAssignmentPort *port = sources_ ? sources_->topicAssignment() : nullptr;
    if (!port) return false;
    // One's own session has the badge even without a topic, so that one can be chosen. A session
    // shared by someone else has it only when there is a topic to show.
    return !isSharedNotOwned() || port->resolveSessionTopic(sessionData_).has_value();
}

// A shared session's topic can be seen but not changed here; chooseTopicFromDialog relies on this
// check.
bool SessionDetailsOverlayScreen::topicBadgeInteractive() const { return hasTopicBadge() && !isSharedNotOwned(); }

QString SessionDetailsOverlayScreen::topicName() const {
    topics::TopicAssignmentPort *port = sources_ ? sources_->topicAssignment() : nullptr;
    const auto topic = port ? port->resolveSessionTopic(sessionData_) : std::nullopt;
    return topic ? topic->name : QString();
}

void SessionDetailsOverlayScreen::chooseTopic() {
    fireAndForget(chooseTopicFromDialog(), QStringLiteral("Could not update topic assignment"));
}

QCoro::Task<void> SessionDetailsOverlayScreen::chooseTopicFromDialog() {
    QPointer self(this);
    topics::TopicAssignmentPort *port = sources_ ? sources_->topicAssignment() : nullptr;
    if (!port || !topicBadgeInteractive()) co_return;
    auto choosing = port->chooseTopic({sessionData_});
    std::optional<topics::AssignableTopic> chosen = co_await std::move(choosing);
    // No value means the dialog was left without a choice, and nothing changes. That differs from
    // the "no topic" entry, which is a choice and is turned into an empty topic below to remove
    // the assignment.
    if (!self || isDisposed_ || !chosen) co_return;
    if (chosen->isNoTopicEntry()) chosen.reset();
    co_await handleTopicChange(std::move(chosen));
}

// Moves the shown session to a topic, or out of its topic when none is given. The first run lets
// the port prepare the choice and goes on only if told to; a confirmed team upload comes back
// through assignConfirmedTopic with the flag set and skips that step. Then the session is written,
// the shown map is updated, and the move is announced.
QCoro::Task<void> SessionDetailsOverlayScreen::handleTopicChange(std::optional<topics::AssignableTopic> topic, bool created,
                                                                 bool teamTopicUploadConfirmed) {
    QPointer self(this);
    topics::TopicAssignmentPort *port = sources_ ? sources_->topicAssignment() : nullptr;
    if (!port || isDisposed_) co_return;
    if (topic && topic->isNoTopicEntry()) topic.reset();
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    if (!teamTopicUploadConfirmed) {
        // The lambda is no coroutine itself: it passes copies of its captures on to one. The
        // running task thus does not depend on the lambda, which the port may drop while the task
        // still waits.
        std::function<QCoro::Task<void>(Json)> assignConfirmed = [self, topic, created](Json) {
            return assignConfirmedTopic(self, topic, created);
        };
        auto preparing = port->prepareTopicSelection(*this, topic, {sessionData_}, std::move(assignConfirmed), {});
        const bool proceed = co_await std::move(preparing);
        if (!self || isDisposed_ || !proceed) co_return;
    }
    // Copied after the preparation, so it is the session as it stands right before the write. It
    // serves both to find the old topic and to put the shown map back on failure.
    const Json before = sessionData_;
    const std::optional<topics::AssignableTopic> previous = port->resolveSessionTopic(before);
    const SessionRecord left = session_record::recordOf(before);
    // The local id is preferred and stays a number, the cloud id is text, and with neither the key
    // is null. A session with local id 7 and a cloud id is written under 7.
    const Json key = left.localId ? Json(*left.localId) : left.firestoreId ? Json(left.firestoreId->toStdString()) : Json();
    // The topic the session is filed under before the move, as its map says.
    const QString leftCloud = left.topicFirestoreId.value_or(QString());
    const auto text = [](const std::optional<QString> &value) { return value ? Json(value->toStdString()) : Json(); };
    std::exception_ptr failure;
    try {
        // The running session is updated through its own call, which needs no key; other sessions
        // are patched by key.
        if (inputs_.isActive) {
            auto write = sources_->updateActiveSessionTopicDetails(topic ? topic->localId : std::nullopt,
                                                                   topic ? topic->firestoreId : std::nullopt,
                                                                   topic ? topic->orgId : std::nullopt);
            co_await std::move(write);
        } else {
            SessionPatch update;
            update.topicIdWasProvided = true;
            if (topic) {
                update.topicId = topic->localId;
                update.topicFirestoreId = topic->firestoreId;
                update.topicOrgId = topic->orgId;
            }
            update.teamTopicUploadConfirmed = teamTopicUploadConfirmed;
            auto write = sources_->updateSession(key, std::move(update));
            co_await std::move(write);
        }
        if (!self) co_return;
        // The write is done whatever happened meanwhile; a closed overlay's map is left alone, and
        // a newer copy of the shown session keeps what it brought.
        Json next = isDisposed_ ? Json() : sessionData_;
        // The names are easy to mix up: `topic_id` is the local number, while `topicId` repeats
        // the cloud id of `topic_firestore_id`. A topic with local id 5 and cloud id "abc" gives 5
        // for the first and "abc" for the other two. Both spellings must change together, or
        // readers of one would still find the old topic.
        next["topic_id"] = topic && topic->localId ? Json(*topic->localId) : Json();
        next["topic_firestore_id"] = text(topic ? topic->firestoreId : std::nullopt);
        next["topicId"] = text(topic ? topic->firestoreId : std::nullopt);
        next["topic_org_id"] = text(topic ? topic->orgId : std::nullopt);
        next["topicOrgId"] = text(topic ? topic->orgId : std::nullopt);
        // A topic has now been decided on, or removed, so an earlier suggestion no longer applies.
        next["suggested_topic_id"] = Json();
        next["suggestedTopicId"] = Json();
        if (teamTopicUploadConfirmed) next["cloud_upload_allowed"] = 1;
        if (!isDisposed_) {
            raiseSessionLoadGeneration();  // an older load must not bring the old topic back
            updateSessionData(std::move(next));
        }
        // The port is asked for again: the sources may have been replaced while the write ran.
        topics::TopicAssignmentPort *current = sources_ ? sources_->topicAssignment() : nullptr;
        // Only the topic that was left is recounted here, and only if it has a local id and
        // belongs to no organization.
        if (current && previous && previous->localId && !previous->orgId) {
            auto recount = current->updateTopicStats(*previous->localId, true);
            co_await std::move(recount);
            if (!self) co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure && self) {
        // A screen listing the topic's sessions drops the row (the history sync never removes one).
        const std::optional<qint64> newLocal = topic ? topic->localId : std::nullopt;
        const QString newCloud = topic ? topic->firestoreId.value_or(QString()) : QString();
        const std::optional<qint64> oldLocal = left.topicId;
        // A session counts as moved only if it had a topic before and either id differs now. From
        // local topic 3 to 5 it has moved; from no topic to 5 it has not, since no list has a row
        // to drop.
        const bool moved = (oldLocal || !leftCloud.isEmpty()) && (oldLocal != newLocal || leftCloud != newCloud);
        // Sent even if the overlay was disposed during the write, because the stored session has
        // changed and other screens still list it.
        if (moved) emit sessionLeftTopic(textOf(key), oldLocal ? QVariant(*oldLocal) : QVariant(), leftCloud);
    }
    if (failure) {
        if (!self) co_return;
        if (!isDisposed_) updateSessionData(before);
        // A confirmed run hands the error to whoever awaits it instead of logging it and showing a
        // toast here.
        if (teamTopicUploadConfirmed) std::rethrow_exception(failure);
        logger().w(QStringLiteral("Could not update topic assignment"), LogError(exceptionText(failure)));
        if (!isDisposed_) (void)ToastService::showError(t.error(), ToastService::described(t.topicAssignmentError()));
        co_return;
    }
    // A confirmed run ends without a message from here; the text below belongs to the run that
    // needed no team confirmation.
    if (isDisposed_ || teamTopicUploadConfirmed) co_return;
    // The pointer from the start may belong to sources replaced during the waits, so it is fetched
    // anew.
    port = sources_ ? sources_->topicAssignment() : nullptr;
    if (!port) co_return;
    // `created` is looked at first, so a new topic gets its own text; without a topic the removal
    // is reported.
    const QString message = created ? t.topicCreatedAndAssignedSuccess()
                            : !topic ? t.topicAssignmentRemoved()
                                     : t.sessionAssignedTo(topic->name);
    // The active session is passed without a key, and the last argument says that it is the active
    // one.
    port->showAfterAssign(message, inputs_.isActive ? std::nullopt : std::optional<QString>(textOf(key)), topic, inputs_.isActive);
}

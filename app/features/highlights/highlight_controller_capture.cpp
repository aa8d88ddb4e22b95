// Capture of a highlight: the press, the 10-second wait, the quote, the analysis and the store.
#include "features/highlights/highlight_controller.h"

#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "runtime/whitespace_sets.h"
#include "ui/theme/toast_service.h"

#include <QRegularExpression>

#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

// A row value as text: strings as they are, numbers in decimal; none for null or anything else.
std::optional<QString> textOf(const Json &row, const char *key) {
    // A missing key and a JSON null both give no value, so callers needn't tell them apart.
    const auto it = row.find(key);
    if (it == row.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_number_integer()) return QString::number(it->get<qint64>());
    if (it->is_number_unsigned()) return QString::number(it->get<quint64>());
    // A bool, float, array or object comes back as its JSON text, so true gives "true".
    return QString::fromStdString(it->dump());
}

// Moves both ends inward over the characters isTrimWhitespace accepts, then copies what lies
// between. For "  Hi " start stops at 2 and end at 4, giving "Hi"; text that is all whitespace
// gives an empty string because the two meet.
QString trimmedWhitespace(const QString &text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isTrimWhitespace(text.at(start).unicode())) ++start;
    while (end > start && isTrimWhitespace(text.at(end - 1).unicode())) --end;
    return text.mid(start, end - start);
}

// Matches closing punctuation with the whitespace after it, so a match ends where the next
// sentence starts. The whitespace is required: the point in "3.5" ends nothing. The pattern is
// built on the first call and shared by later ones.
const QRegularExpression &sentenceEnd() {
    static const QRegularExpression pattern(QStringLiteral("[.!?]+[") + characterClassBody(&isPatternWhitespace) + QStringLiteral("]+"));
    return pattern;
}

QString errorTitle() { return LocalizationManager::currentOrEnglish().error(); }

void showError(const QString &description) { ToastService::showError(errorTitle(), ToastService::described(description)); }

// An exception_ptr can only be examined by rethrowing it, so the type test is a throw and a catch.
// The pointer must not be null, as std::rethrow_exception requires.
bool isAccountChange(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const highlight_capture::AccountChanged &) {
        return true;
    } catch (...) {
    }
    return false;
}

bool isSessionDeletion(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const highlight_capture::SessionDeleted &) {
        return true;
    } catch (...) {
    }
    return false;
}

void logSessionDeleted() { logger().w(QStringLiteral("Highlight capture dropped: its session was deleted during the capture")); }

}  // namespace

namespace highlight_capture {

// Picks the end of the transcript as the quote: at least the last 500 characters, widened back to
// a sentence start, and never more than 2000. With 1200 characters the search covers the first
// 700; if the last sentence end there is at 650, the quote is the 550 characters from 650 on,
// before trimming.
QString extractQuote(const QString &transcript) {
    const qsizetype length = transcript.size();
    logger().i(QStringLiteral("Extracting quote from transcript of length: %1").arg(length));
    if (length == 0) {
        logger().w(QStringLiteral("Empty transcript provided to _extractQuote"));
        return QString();
    }
    qsizetype start = length > 500 ? length - 500 : 0;
    logger().d(QStringLiteral("Initial start position: %1").arg(start));
    // Holds for up to 500 characters. The text is returned untouched here, without the trimming
    // done at the end.
    if (start == 0) {
        logger().i(QStringLiteral("Transcript shorter than minimum length, returning entire transcript"));
        return transcript;
    }
    const QString before = transcript.left(start);
    qsizetype lastEnd = -1;
    // The last match wins, which is the sentence start closest to the 500-character tail. Only the
    // text before the tail is searched, so the quote can grow but not shrink.
    for (auto it = sentenceEnd().globalMatch(before); it.hasNext();) lastEnd = it.next().capturedEnd();
    if (lastEnd >= 0) {
        start = lastEnd;
        logger().d(QStringLiteral("Found sentence start at position: %1").arg(start));
    } else {
        start = 0;
        logger().d(QStringLiteral("No sentence end found, moving back to: %1").arg(start));
    }
    // The cap beats the sentence start. With 5000 characters and no sentence end in the first
    // 4500, start falls to 0 and is then raised to 3000, possibly in the middle of a sentence.
    if (length - start > 2000) start = length - 2000;
    const QString quote = trimmedWhitespace(transcript.mid(start));
    logger().i(QStringLiteral("Extracted quote of length: %1").arg(quote.size()));
    // The slice had at least 500 characters, so only trimming can bring it below that. The short
    // quote is still returned.
    if (quote.size() < 500) logger().w(QStringLiteral("Extracted quote shorter than minimum length. Quote length: %1").arg(quote.size()));
    return quote;
}

// Milliseconds from the session's "date" to now, or 0 when the session, its date or a readable ISO
// form of it is absent. A start at 10:00:00 and a press at 10:01:30 give 90000; a start later than
// now gives a negative number.
qint64 timeIndexAt(const std::optional<Json> &session, const QDateTime &now) {
    if (!session || !session->is_object()) return 0;
    const std::optional<QString> date = textOf(*session, "date");
    if (!date) return 0;
    const QDateTime start = QDateTime::fromString(*date, Qt::ISODateWithMs);
    if (!start.isValid()) return 0;
    return start.msecsTo(now);
}

// Either id is enough. A local topic_id counts with any non-null value, while the cloud id must
// also be non-empty text.
bool sessionHasTopic(const std::optional<Json> &session) {
    if (!session || !session->is_object()) return false;
    const auto topic = session->find("topic_id");
    if (topic != session->end() && !topic->is_null()) return true;
    const std::optional<QString> cloudTopic = textOf(*session, "topic_firestore_id");
    return cloudTopic && !cloudTopic->isEmpty();
}

QString defaultFailureDescription() { return QStringLiteral("Failed to capture highlight. Please try again."); }

namespace {

// Null object for a controller without real sources: it reports no session, no user and no cloud
// sync. With no press pending, captureHighlight therefore stops at its first check.
class NoCaptureSources final : public HighlightCaptureSources {
public:
    bool isSessionActive() const override { return false; }
    std::optional<Json> currentSession() const override { return std::nullopt; }
    QString liveTranscript() const override { return {}; }
    QString signedInUid() const override { return {}; }
    QCoro::Task<HighlightAnalysis> analyse(QString, QString, std::optional<QString>, QString) override {
        // The co_return below is never reached, but it makes this function a coroutine. The
        // exception is thus kept in the task and appears when the task is awaited, not at the
        // call.
        throw std::runtime_error("Highlight analysis is not available");
        co_return HighlightAnalysis{};
    }
    bool isCancellation(const std::exception_ptr &) const override { return false; }
    QString failureDescription(const std::exception_ptr &) const override { return defaultFailureDescription(); }
    bool isCloudSyncEnabled() const override { return false; }
    QCoro::Task<bool> mayUpload(QString, std::optional<qint64>, std::optional<QString>) override { co_return false; }
    void logHighlightSaved(bool, bool) override {}
    QCoro::Task<void> createHighlightEvent(Json) override { co_return; }
};

}  // namespace

std::shared_ptr<HighlightCaptureSources> noCaptureSources() { return std::make_shared<NoCaptureSources>(); }

}  // namespace highlight_capture

void HighlightController::setCaptureSources(std::shared_ptr<HighlightCaptureSources> sources) {
    // Null is refused here because the capture methods dereference captureSources_ without
    // checking it.
    if (!sources) throw std::invalid_argument("HighlightController needs its capture sources");
    captureSources_ = std::move(sources);
}

void HighlightController::setPendingCaptureCount(int count) {
    // The signal goes out only for a real change, so callers may set the same count again without
    // waking listeners.
    if (pendingCaptureCount_ == count) return;
    pendingCaptureCount_ = count;
    emit pendingCaptureCountChanged();
}

// Forgets the waiting presses without stopping their coroutines. Each runCapture still wakes up,
// finds its id gone from the map and ends without storing anything.
void HighlightController::resetCaptureState() {
    pendingCaptures_.clear();
    setPendingCaptureCount(0);
}

// Takes the count from the map afterwards, so calling this for an id that was already removed
// changes nothing.
void HighlightController::cleanupCapture(const QString &captureId) {
    pendingCaptures_.erase(captureId);
    setPendingCaptureCount(int(pendingCaptures_.size()));
}

// Common end for a failed press. A cancellation is only logged; any other error is also shown to
// the user. captureId is empty when the failure came before the press had an id, and then there is
// no entry to remove.
void HighlightController::failCapture(const std::optional<QString> &captureId, const std::exception_ptr &error) {
    if (captureSources_->isCancellation(error)) {
        logger().i(QStringLiteral("Highlight capture cancelled by lifecycle cleanup"));
        if (captureId) cleanupCapture(*captureId);
        return;
    }
    logger().w(QStringLiteral("Error capturing highlight"), LogError::fromException(error));
    showError(captureSources_->failureDescription(error));
    // Only this capture ends; other presses still waiting go on.
    if (captureId) cleanupCapture(*captureId);
}

void HighlightController::captureHighlight() {
    const bool active = captureSources_->isSessionActive();
    // With another press still pending, an inactive session doesn't stop this one here; it then
    // depends on currentSession still giving an id.
    if (!active && pendingCaptures_.empty()) {
        logger().w(QStringLiteral("Attempted to capture highlight with no active session"));
        showError(QStringLiteral("No active session to capture highlight from"));
        return;
    }
    std::optional<QString> captureId;
    try {
        const std::optional<Json> session = captureSources_->currentSession();
        const std::optional<QString> sessionId = session && session->is_object() ? textOf(*session, "id") : std::nullopt;
        // Thrown inside the try so that a missing id takes the same route as other failures:
        // failCapture shows the error, and captureId is still empty.
        if (!sessionId) throw std::runtime_error("No active session ID found");
        const QDateTime now = Clock::instance().now();
        // Everything tied to the moment of the press is recorded now. Ten seconds later the
        // transcript, the session or the signed-in account may be different.
        CaptureInfo info;
        info.sessionId = *sessionId;
        info.sessionFirestoreId = textOf(*session, "firestore_id");
        info.transcript = captureSources_->liveTranscript();
        info.timeIndex = highlight_capture::timeIndexAt(session, now);
        info.capturedAt = now;
        info.uid = captureSources_->signedInUid();
        // The press time in milliseconds is the key by which runCapture finds this entry again
        // after its waits. It is set just before the insertion, so earlier failures have nothing
        // to clean up.
        captureId = QString::number(now.toMSecsSinceEpoch());
        pendingCaptures_[*captureId] = std::move(info);
        setPendingCaptureCount(pendingCaptureCount_ + 1);
    } catch (...) {
        failCapture(captureId, std::current_exception());
        return;
    }
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    ToastService::showInfo(texts.highlightSavingTitle(), ToastService::described(texts.highlightSavingDescription()));
    logger().i(QStringLiteral("Starting highlight capture with 10s delay..."));
    // Not awaited: the press returns at once. The QPointer lets the coroutine notice that the
    // controller was destroyed in the meantime.
    fireAndForget(runCapture(QPointer<HighlightController>(this), *captureId), QStringLiteral("Highlight capture failed"),
                  FailureLogLevel::Warning);
}

// Carries one press from the wait to the store. The controller may be destroyed at any co_await,
// so self is checked after each one before it is used, and the pending entry serves as the
// permission to go on.
QCoro::Task<void> HighlightController::runCapture(QPointer<HighlightController> self, QString captureId) {
    co_await Clock::instance().sleep(highlight_capture::kAnalysisDelay);
    if (!self) co_return;
    const auto entry = self->pendingCaptures_.find(captureId);
    if (entry == self->pendingCaptures_.end()) {
        logger().w(QStringLiteral("Highlight capture cancelled or already completed"));
        co_return;
    }
    // A copy, because the entry can be erased during the waits below, which would leave the
    // iterator and any reference into it dangling.
    const CaptureInfo info = entry->second;
    // The session was deleted during the wait: the press goes with it.
    if (!info.uid.isEmpty() && self->sessionDeleted(info.uid, info.sessionId)) {
        logSessionDeleted();
        self->cleanupCapture(captureId);
        co_return;
    }
    // Every path through the try block leaves with co_return, so the code after the handler runs
    // only with failure set, as the rethrowing helpers need.
    std::exception_ptr failure;
    try {
        logger().i(QStringLiteral("Processing highlight after delay for session: ") + info.sessionId);
        const QString quote = highlight_capture::extractQuote(info.transcript);
        if (quote.isEmpty()) {
            logger().w(QStringLiteral("No quote could be extracted from transcript"));
            showError(QStringLiteral("No recent conversation to highlight"));
            self->cleanupCapture(captureId);
            co_return;
        }
        HighlightAnalysis analysis;
        {
            const std::shared_ptr<HighlightCaptureSources> sources = self->captureSources_;  // kept alive across the wait
            QCoro::Task<HighlightAnalysis> asking = sources->analyse(quote, info.transcript, info.sessionFirestoreId, info.sessionId);
            analysis = co_await std::move(asking);
        }
        if (!self) co_return;
        // The map is looked up again because resetCaptureState may have run during the analysis;
        // its result is then discarded.
        if (self->pendingCaptures_.find(captureId) == self->pendingCaptures_.end()) {
            logger().w(QStringLiteral("Highlight capture cancelled or already completed"));
            co_return;
        }
        // The highlight belongs to the account of the press: another account signed in meanwhile
        // does not get it, and the one of the press no longer can.
        const QString signedIn = self->captureSources_->signedInUid();
        // A press made with nobody signed in is dropped here too, since an empty uid names no
        // account to store under.
        if (info.uid.isEmpty() || signedIn != info.uid) {
            logger().w(QStringLiteral("Highlight capture dropped: the account changed during the capture"));
            self->cleanupCapture(captureId);
            co_return;
        }
        // Asked a second time because the session can be deleted during the analysis.
        // createHighlight asks once more after its own wait.
        if (self->sessionDeleted(info.uid, info.sessionId)) {
            logSessionDeleted();
            self->cleanupCapture(captureId);
            co_return;
        }
        Highlight highlight;
        highlight.localSessionId = info.sessionId;
        highlight.sessionFirestoreId = info.sessionFirestoreId.value_or(QString());
        // timestamp is the moment of the press, while createdAt below is read after the delay and
        // the analysis, so it is the later of the two.
        highlight.timestamp = info.capturedAt;
        highlight.timeIndex = info.timeIndex;
        highlight.rawQuote = quote;
        highlight.cleanedQuote = analysis.cleanedQuote;
        highlight.title = analysis.title;
        highlight.mainIdea = analysis.mainIdea;
        highlight.aiInsight = analysis.insight;
        highlight.createdAt = Clock::instance().now();
        QCoro::Task<void> creating = self->createHighlight(std::move(highlight), info.uid);
        co_await std::move(creating);
        if (!self) co_return;
        logger().i(QStringLiteral("Successfully created highlight"));
        self->cleanupCapture(captureId);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // The account changed while the highlight was being stored: it is dropped like one whose
    // account changed during the analysis, and the account signed in now hears nothing of it.
    if (isAccountChange(failure)) {
        logger().w(QStringLiteral("Highlight capture dropped: the account changed during the capture"));
        self->cleanupCapture(captureId);
        co_return;
    }
    // Its session was deleted before the highlight was stored: nothing of it stays, nothing is told.
    if (isSessionDeletion(failure)) {
        logSessionDeleted();
        self->cleanupCapture(captureId);
        co_return;
    }
    // What remains is a cancellation or a real failure, and failCapture tells them apart.
    self->failCapture(captureId, failure);
}

// Decides on the upload, checks account and session once more, then stores. Failures are rethrown,
// because the caller owns the pending entry and decides what the user hears. If the controller
// disappears during the upload decision, it returns without storing or throwing.
QCoro::Task<void> HighlightController::createHighlight(Highlight highlight, QString uid) {
    QPointer<HighlightController> self(this);
    const std::shared_ptr<HighlightCaptureSources> env = captureSources_;  // survives the controller across waits
    try {
        const bool cloud = env->isCloudSyncEnabled();
        bool upload = false;
        if (cloud && !uid.isEmpty()) {
            bool numeric = false;
            // A session id that is not a number, or is absent, leaves numeric false, and mayUpload
            // then gets no local id: "42" is passed as 42, "abc" as nothing.
            const qint64 localId = highlight.localSessionId ? highlight.localSessionId->toLongLong(&numeric) : 0;
            const std::optional<QString> firestoreId =
                highlight.sessionFirestoreId.isEmpty() ? std::nullopt : std::optional<QString>(highlight.sessionFirestoreId);
            QCoro::Task<bool> deciding = env->mayUpload(uid, numeric ? std::optional<qint64>(localId) : std::nullopt, firestoreId);
            upload = co_await std::move(deciding);
            if (!self) co_return;
        }
        // Stored only while the account it was made in is still signed in, and its session exists.
        if (uid.isEmpty() || env->signedInUid() != uid)
            throw highlight_capture::AccountChanged("The account changed before the highlight was stored");
        // This must stay after the wait on mayUpload, and no other wait may come between it and
        // the store, or a deletion in that gap would go unnoticed.
        if (self->sessionDeleted(uid, highlight.localSessionId))
            throw highlight_capture::SessionDeleted("The highlight's session was deleted before it was stored");
        // Copied out first, since the next statement moves highlight away and the log line below
        // still needs the id.
        const QString sessionId = highlight.localSessionId.value_or(QString());
        QCoro::Task<Highlight> storing = storeNewHighlight(std::move(highlight), uid, upload);
        // After this wait only env, the parameters and locals are used, so the controller may be
        // gone by then without harm.
        const Highlight stored = co_await std::move(storing);
        if (cloud && !upload)
            logger().i(QStringLiteral("Highlight upload deferred user_id=%1 highlight_id=%2 session_id=%3")
                           .arg(uid, stored.localId.value_or(QString()), sessionId));
        env->logHighlightSaved(highlight_capture::sessionHasTopic(env->currentSession()), cloud);
        // The event is created only for a stored highlight that has a cloud id.
        if (!stored.firestoreId.isEmpty()) {
            QCoro::Task<void> event = env->createHighlightEvent(stored.toJson());
            co_await std::move(event);
        }
    } catch (const highlight_capture::AccountChanged &) {
        throw;  // not a failure of the store: the caller drops the highlight
    } catch (const highlight_capture::SessionDeleted &) {
        throw;  // likewise
    } catch (...) {
        logger().w(QStringLiteral("Failed to create highlight"), LogError::fromCurrentException());
        throw;
    }
}

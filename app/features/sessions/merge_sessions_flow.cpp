/*
 * Drives the merge of two of the user's sessions through three stages: closed, selection and
 * configuration. open() empties the slots, chooseSession() fills them by id, and
 * proceedToConfiguration() copies both sessions in date order and sets the defaults for type,
 * context and topic. runMerge() hands these to the sources, reloads the list and selects the new
 * session. The QML properties are read again on signals, so state is changed before its signal
 * goes out. After each wait, the coroutines check that the flow still exists and that their answer
 * still applies.
 */
#include "features/sessions/merge_sessions_flow.h"

#include "core/session/session_helpers.h"
#include "features/chat/ports.h"
#include "features/history/ports.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QLocale>

#include <stdexcept>

namespace {

std::function<std::shared_ptr<MergeSessionsSources>()> &appSourcesFactory() {
    static std::function<std::shared_ptr<MergeSessionsSources>()> make;
    return make;
}

QString idText(const nlohmann::ordered_json &session) { return session_record::recordOf(session).listId; }

// Empty when the record has no date or, as the parser's optional result allows, when the text
// cannot be read as one.
std::optional<QDateTime> dateOf(const SessionRecord &session) {
    if (session.date.isEmpty()) return std::nullopt;
    return session_helpers::parseSessionDate(nlohmann::ordered_json(session.date.toStdString()));
}

QVariantList choiceList(const std::vector<MergeSessionsFlow::Choice> &choices) {
    QVariantList out;
    for (const auto &[id, label] : choices) out.push_back(QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("label"), label}});
    return out;
}

}  // namespace

MergeSessionsFlow::MergeSessionsFlow(QObject *parent) : QObject(parent) {
    // Without an installed maker sources_ stays null; the getters then give empty or "none" lists,
    // and open() tries again.
    if (appSourcesFactory()) adopt(appSourcesFactory()());
}

MergeSessionsFlow::MergeSessionsFlow(std::shared_ptr<MergeSessionsSources> sources, QObject *parent) : QObject(parent) {
    if (!sources) throw std::invalid_argument("MergeSessionsFlow needs its sources");
    adopt(std::move(sources));
}

void MergeSessionsFlow::adopt(std::shared_ptr<MergeSessionsSources> sources) {
    sources_ = std::move(sources);
    if (sources_) watches_ = sources_->watch(this, [this] { neighboursChanged(); });
}

MergeSessionsFlow::~MergeSessionsFlow() {
    // The callbacks hold a bare this, so they are cut before the members they use are destroyed.
    for (const auto &c : watches_) QObject::disconnect(c);
}

void MergeSessionsFlow::setAppSources(std::function<std::shared_ptr<MergeSessionsSources>()> make) { appSourcesFactory() = std::move(make); }

void MergeSessionsFlow::neighboursChanged() {
    // While the screen is closed nothing shows the lists, and open() gives them afresh: a change
    // then (a sort of the topics page, a new session) costs nothing here.
    if (stage_.isEmpty()) return;
    emit optionsChanged();
    changeChoices();
}

void MergeSessionsFlow::changeChoices() {
    // The topic list is built once per change: the screen reads it item by item, and each read of
    // the property would otherwise build every choice again.
    topicChoices_.reset();
    emit choicesChanged();
}

// Signals only a real change. sessionsToMerge is announced by stageChanged, so the merge copies
// must be in place before the stage is set.
void MergeSessionsFlow::setStage(QString stage) {
    if (stage_ == stage) return;
    stage_ = std::move(stage);
    emit stageChanged();
}

std::vector<MergeSessionsFlow::Json> MergeSessionsFlow::ownSessions() const {
    std::vector<Json> out;
    const QString uid = sources_ ? sources_->signedInUid() : QString();
    // With nobody signed in there are no own sessions; without this check, sessions with an empty
    // owner id would match the empty uid.
    if (uid.isEmpty()) return out;
    for (const Json &s : sources_->sessions()) {
        const SessionRecord r = session_record::recordOf(s);
        if (r.isShared || r.ownerId != uid || r.listId.isEmpty()) continue;
        out.push_back(s);
    }
    return out;
}

// Searches the current own sessions, so an id stops resolving once its session is deleted, shared
// or belongs to another account.
std::optional<MergeSessionsFlow::Json> MergeSessionsFlow::sessionById(const std::optional<QString> &id) const {
    if (!id) return std::nullopt;
    for (const Json &s : ownSessions())
        if (idText(s) == *id) return s;
    return std::nullopt;
}

QVariantMap MergeSessionsFlow::lineOf(const Json &session) const {
    const auto &l10n = LocalizationManager::currentOrEnglish();
    const SessionRecord r = session_record::recordOf(session);
    QString title = r.title;
    if (title.isEmpty()) title = l10n.untitledSession();
    const std::optional<QDateTime> date = dateOf(r);
    QString when;
    if (date) {
        // "h:mm AP" is a 12-hour clock: 14:30 reads 2:30 PM in English. Month names and the AM/PM
        // text follow the default locale.
        when = QLocale().toString(date->date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(" • ") +
               QLocale().toString(date->time(), QStringLiteral("h:mm AP"));
    }
    const qint64 minutes = r.duration;
    return {{QStringLiteral("id"), r.listId},
            {QStringLiteral("title"), title},
            {QStringLiteral("details"), when + QStringLiteral(" • ") + QString::number(minutes) + QStringLiteral(" minutes")}};
}

QVariantMap MergeSessionsFlow::firstSession() const {
    const auto s = sessionById(firstId_);
    return s ? lineOf(*s) : QVariantMap();
}

QVariantMap MergeSessionsFlow::secondSession() const {
    const auto s = sessionById(secondId_);
    return s ? lineOf(*s) : QVariantMap();
}

QVariantList MergeSessionsFlow::options(const std::optional<QString> &excluded) const {
    QVariantList out;
    for (const Json &s : ownSessions())
        if (!excluded || idText(s) != *excluded) out.push_back(lineOf(s));
    return out;
}

// Reads the copies taken by proceedToConfiguration(), so a later change of the session list does
// not alter what this screen shows.
QVariantList MergeSessionsFlow::sessionsToMerge() const {
    QVariantList out;
    for (const auto *s : {&mergeFirst_, &mergeSecond_})
        if (*s) out.push_back(lineOf(**s));
    return out;
}

QVariantList MergeSessionsFlow::sessionTypes() const {
    return choiceList(sources_ ? sources_->sessionTypes(selectedTypeId_) : std::vector<Choice>{});
}

QVariantList MergeSessionsFlow::contextChoices() const {
    std::vector<Choice> choices{{QStringLiteral("none"), LocalizationManager::currentOrEnglish().contextNone()}};
    // A context without a title is listed by its id, so that its row is not blank.
    if (sources_)
        for (auto [id, title] : sources_->contexts()) choices.emplace_back(id, title.isEmpty() ? id : title);
    return choiceList(choices);
}

// Falls back to "none" when the selected context is no longer among the saved ones, so the picker
// always shows an entry it has.
QString MergeSessionsFlow::shownContextId() const {
    if (sources_)
        for (const auto &choice : sources_->contexts())
            if (choice.first == selectedContextId_) return selectedContextId_;
    return QStringLiteral("none");
}

// The "none" entry is not counted: 12 saved contexts show no search field, 13 do.
bool MergeSessionsFlow::contextSearchShown() const { return sources_ && int(sources_->contexts().size()) > kContextSearchThreshold; }

QVariantList MergeSessionsFlow::topicChoices() const {
    // Served from the cache until changeChoices() clears it; a change of the topics that bypasses
    // that call would not be seen here.
    if (topicChoices_) return *topicChoices_;
    std::vector<Choice> choices{{QStringLiteral("none"), LocalizationManager::currentOrEnglish().contextNone()}};
    if (sources_)
        for (const auto &choice : sources_->topics()) choices.push_back(choice);
    QVariantList out = choiceList(choices);
    const QSet<QString> team = sources_ ? sources_->teamTopicKeys() : QSet<QString>();
    for (QVariant &choice : out) {
        QVariantMap map = choice.toMap();
        map[QStringLiteral("isTeam")] = team.contains(map.value(QStringLiteral("id")).toString());
        // toMap() returned a copy, so the map with the added flag has to be stored back into the
        // list.
        choice = map;
    }
    topicChoices_ = out;
    return out;
}

void MergeSessionsFlow::open() {
    // A screen made before start-up installed the App's neighbours takes them now.
    if (!sources_ && appSourcesFactory()) adopt(appSourcesFactory()());
    firstId_.reset();
    secondId_.reset();
    firstSelectorOpen_ = secondSelectorOpen_ = false;
    mergeFirst_.reset();
    mergeSecond_.reset();
    emit selectionChanged();
    emit optionsChanged();
    // neighboursChanged() ignores changes while the flow is closed, so the cached topic list may
    // be old and is dropped here.
    changeChoices();
    setStage(QStringLiteral("selection"));
}

void MergeSessionsFlow::close() {
    // The stage stays while a merge runs; runMerge() closes the flow itself when it succeeds or
    // the account changes.
    if (merging_) return;
    setStage(QString());
}

// At most one of the two lists is open: opening one closes the other, while closing one leaves the
// other alone.
void MergeSessionsFlow::toggleSessionSelector(bool first) {
    if (first) {
        firstSelectorOpen_ = !firstSelectorOpen_;
        if (firstSelectorOpen_) secondSelectorOpen_ = false;
    } else {
        secondSelectorOpen_ = !secondSelectorOpen_;
        if (secondSelectorOpen_) firstSelectorOpen_ = false;
    }
    emit selectionChanged();
}

void MergeSessionsFlow::chooseSession(bool first, const QString &id) {
    // Only a listed session of the user, never the other slot's.
    if (!sessionById(id) || (first ? secondId_ : firstId_) == id) return;
    (first ? firstId_ : secondId_) = id;
    (first ? firstSelectorOpen_ : secondSelectorOpen_) = false;
    emit selectionChanged();
    // The chosen session disappears from the other slot's list, so the options are announced along
    // with the slots.
    emit optionsChanged();
}

void MergeSessionsFlow::proceedToConfiguration() {
    const auto a = sessionById(firstId_);
    const auto b = sessionById(secondId_);
    // canContinue looks only at the ids; a session may have left the list since it was chosen, and
    // the flow then stays in the selection.
    if (!a || !b) return;
    const auto da = dateOf(session_record::recordOf(*a));
    const auto db = dateOf(session_record::recordOf(*b));
    // With slot one at 14:00 and slot two at 09:00 this is false, so slot two's session becomes
    // the first. Equal or missing dates are false as well and give that same order.
    const bool firstIsEarlier = da && db && *da < *db;
    mergeFirst_ = firstIsEarlier ? a : b;
    mergeSecond_ = firstIsEarlier ? b : a;
    const std::vector<Choice> types = sources_ ? sources_->sessionTypes(QString()) : std::vector<Choice>{};
    // The first listed type is the default; with no types it stays empty and runMerge() refuses to
    // start.
    selectedTypeId_ = types.empty() ? QString() : types.front().first;
    selectedContextId_ = QStringLiteral("none");
    const std::optional<qint64> topic = session_record::recordOf(*mergeFirst_).topicId;
    // The merged session is offered the topic of the first session in merge order; topic 7 becomes
    // the key "7".
    selectedTopicId_ = topic ? QString::number(*topic) : QStringLiteral("none");
    // Counts as a new choice, so a team topic still being prepared from an earlier visit cannot
    // overwrite this default.
    ++topicChoice_;
    changeChoices();
    // Whether either session is kept only on this device, worked out in the background.
    const std::shared_ptr<topics::TeamTopicMergeGates> gates = sources_ ? sources_->teamTopicGates() : nullptr;
    // Made once and kept for later visits; the next line gives it the sessions of the current
    // pair.
    if (!gate_ && gates) gate_ = gates->makeGate(this, [this] { emit teamTopicHintChanged(); });
    if (gate_) gate_->setSessionMaps({*mergeFirst_, *mergeSecond_});
    setStage(QStringLiteral("configuration"));
    if (sources_) sources_->refreshChoices();
}

void MergeSessionsFlow::goBackToSessionSelection() {
    if (merging_) return;
    // Going back starts over: open() empties both slots rather than keeping the pair.
    open();
}

void MergeSessionsFlow::selectType(const QString &id) {
    if (selectedTypeId_ == id) return;
    selectedTypeId_ = id;
    // The type list is itself built from the selected type, so it is announced with the selection.
    changeChoices();
}

void MergeSessionsFlow::selectContext(const QString &id) {
    selectedContextId_ = id;
    logger().i(QStringLiteral("Context selection changed to: %1").arg(id));
    changeChoices();
}

void MergeSessionsFlow::selectTopic(const QString &id) {
    // Advanced before any branch, so choosing an own topic, or a refused team topic, also drops a
    // pending team answer.
    ++topicChoice_;
    if (sources_ && sources_->teamTopicKeys().contains(id)) {
        // Refused while a session is kept only on this device; otherwise asked first.
        if (gate_ && gate_->blocked()) return;
        fireAndForget(chooseTeamTopic(id), QStringLiteral("[MergeSessions] Choosing the team Topic failed"), FailureLogLevel::Warning);
        return;
    }
    selectedTopicId_ = id;
    changeChoices();
}

QCoro::Task<void> MergeSessionsFlow::chooseTeamTopic(QString id) {
    QPointer self(this);
    // Remembers the number selectTopic() just gave this choice. If it is 4 and the user picks
    // another topic while waiting, the counter is 5 and this answer is dropped.
    const quint64 choice = topicChoice_;
    if (!sources_) co_return;
    QCoro::Task<bool> preparing = sources_->prepareTeamTopic(id);
    const bool ready = co_await std::move(preparing);
    // The screen closed, went back, or another topic was chosen meanwhile: this answer is stale.
    if (!self || !ready || choice != topicChoice_ || stage_ != QLatin1String("configuration") || merging_) co_return;
    selectedTopicId_ = id;
    changeChoices();
}

void MergeSessionsFlow::mergeSessions() {
    fireAndForget(runMerge(), QStringLiteral("[MergeSessions] Merge failed"));
}

QCoro::Task<void> MergeSessionsFlow::runMerge() {
    const auto &l10n = LocalizationManager::currentOrEnglish();
    // Stops a second click while a merge runs, and a call before both sessions have been fixed.
    if (merging_ || stage_ != QLatin1String("configuration") || !mergeFirst_ || !mergeSecond_) co_return;
    if (selectedTypeId_.isEmpty()) {
        if (sources_) sources_->errorToast(l10n.error(), l10n.pleaseSelectSessionType());
        co_return;
    }
    if (!sources_) co_return;
    // Set before the first wait, so that close(), goBackToSessionSelection() and a second
    // runMerge() are refused meanwhile.
    merging_ = true;
    emit mergingChanged();
    logger().i(QStringLiteral("Starting merge with parameters:"));
    logger().i(QStringLiteral("Meeting Type: %1").arg(selectedTypeId_));
    logger().i(QStringLiteral("Context ID: %1").arg(selectedContextId_));
    logger().i(QStringLiteral("Topic ID: %1").arg(selectedTopicId_));
    QPointer self(this);
    // An own reference keeps the sources alive for the rest of the coroutine, even if the flow is
    // destroyed during the merge.
    const std::shared_ptr<MergeSessionsSources> sources = sources_;
    const QString uid = sources->signedInUid();
    // Another account now: the merge's outcome, its toast and its session are not this user's; the
    // flow, whose sessions were the other account's, closes.
    const auto leftForAnotherAccount = [this, &sources, &uid] {
        // Call this only after self was checked: it uses this to reset the flow.
        if (sources->signedInUid() == uid) return false;
        logger().i(QStringLiteral("[MergeSessions] The account changed during the merge; its outcome is not shown"));
        merging_ = false;
        emit mergingChanged();
        setStage(QString());
        return true;
    };
    std::optional<QString> newId;
    std::exception_ptr failure;
    try {
        // Mind the order: context, first session, type, second session, topic. Three of these are
        // plain strings, so a mix-up would still compile.
        newId = co_await sources->merge(selectedContextId_, *mergeFirst_, selectedTypeId_, *mergeSecond_, selectedTopicId_);
    } catch (...) {
        // Kept rather than handled here, so that the checks for a destroyed flow and a changed
        // account come first for success and failure alike.
        failure = std::current_exception();
    }
    if (!self || leftForAnotherAccount()) co_return;
    if (failure) {
        // The stage is left at the configuration, so the user keeps the choices and can try again.
        merging_ = false;
        emit mergingChanged();
        logger().e(QStringLiteral("Error merging sessions"), LogError::fromException(failure));
        if (sources->alreadyReported(failure)) co_return;
        try {
            // Rethrown to tell unavailable chat history, which has its own message, from other
            // errors, whose text is appended to the general one.
            std::rethrow_exception(failure);
        } catch (const ChatHistoryUnavailableException &) {
            sources->errorToast(l10n.mergeIncompleteChatTitle(), l10n.mergeIncompleteChatMessage());
        } catch (...) {
            sources->errorToast(l10n.error(), l10n.errorMergingSessions() + QStringLiteral(": ") + exceptionText(failure));
        }
        co_return;
    }
    try {
        co_await sources->reloadSessions();
    } catch (...) {
        // The merge itself is already done, so a failed reload is logged and the flow goes on to
        // report success.
        logger().w(QStringLiteral("[MergeSessions] Reloading the session list failed"), LogError::fromCurrentException());
    }
    // Reloading was another wait, so the flow or the account may have changed again.
    if (!self || leftForAnotherAccount()) co_return;
    merging_ = false;
    emit mergingChanged();
    setStage(QString());
    sources->successToast(l10n.success(), l10n.sessionsSuccessfullyMerged());
    logger().i(QStringLiteral("Looking for merged session with ID: %1").arg(*newId));
    QStringList available;
    std::optional<Json> merged;
    // Goes through the whole list even after a match, because the ids are also collected for the
    // log line below.
    for (const Json &s : sources->sessions()) {
        available << idText(s);
        if (!merged && idText(s) == *newId) merged = s;
    }
    logger().i(QStringLiteral("Available sessions: %1").arg(available.join(QStringLiteral(", "))));
    if (merged) {
        logger().i(QStringLiteral("Found merged session, setting as selected"));
        sources->selectSession(*merged);
    } else {
        // The success toast has been shown by now; the selection is simply left as it was.
        logger().w(QStringLiteral("Merged session not found in session list"));
    }
}

/*
 * Decides whether the chosen sessions may go to a team topic, by asking whether any of them still
 * needs uploading. Setters store the selection and call `rebuild`, which picks the sessions to
 * check, compares them with the last run and starts `check` only when something changed. The
 * answer comes back through `setAnswer`, which signals changes of the checking state and the hint.
 * An ordinary gate also watches its neighbours and rebuilds on their changes; a merge gate does
 * not. Each run has a number, so a late answer cannot overwrite a newer one.
 */
#include "features/topics/team_topic_assignment_gate.h"

#include "l10n/localization_manager.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QPointer>

#include <cmath>
#include <stdexcept>

namespace {

// Returned by reference so that `setAppEnvironment` can replace the factory in place. As a
// function-local static it is built on first use, whatever the order of static initialisation
// elsewhere.
std::function<TeamTopicAssignmentGate::Environment()> &appEnvironmentFactory() {
    static std::function<TeamTopicAssignmentGate::Environment()> make;
    return make;
}

// A value that cannot be converted, or is not a map, becomes an empty object instead of being
// dropped, so the result keeps one entry for each session given.
TeamTopicAssignmentGate::Session sessionOf(const QVariant &value) {
    TeamTopicAssignmentGate::Session map;
    try {
        map = JsonVariant::fromVariant(value);
    } catch (const JsonVariant::ConversionError &) {
        return TeamTopicAssignmentGate::Session::object();
    }
    if (!map.is_object()) return TeamTopicAssignmentGate::Session::object();
    // Numbers come back from QML as doubles: whole ones are the integer ids they were.
    if (map.contains("id") && map["id"].is_number_float()) {
        const double id = map["id"].get<double>();
        // An id of 17.0 becomes 17, while 17.5 stays as it is. The finite test is needed because
        // infinity equals its own floor and would otherwise reach the integer conversion.
        if (std::isfinite(id) && id == std::floor(id)) map["id"] = JsonVariant::truncatedInteger(id);
    }
    return map;
}

// The dump keeps JSON types apart: the number 5 gives 5 and the text "5" keeps its quotes. A
// missing key gives empty text, a null value gives "null".
std::string keyPart(const TeamTopicAssignmentGate::Session &session, const char *key) {
    const auto found = session.find(key);
    return found == session.end() ? std::string() : found->dump();
}

// The merge's gates: a gate in merge mode for each merge screen, its hint changes passed on.
class MergeGates final : public topics::TeamTopicMergeGates {
public:
    explicit MergeGates(TeamTopicAssignmentGate::Environment environment) : env_(std::move(environment)) {}
    topics::TeamTopicMergeGate *makeGate(QObject *owner, std::function<void()> hintChanged) override {
        // The gate is a child of `owner` and is deleted with it, so the caller must not delete it
        // through a second owner.
        auto *gate = new TeamTopicAssignmentGate(env_, owner);
        gate->setMerge(true);
        if (hintChanged) QObject::connect(gate, &TeamTopicAssignmentGate::hintChanged, owner, std::move(hintChanged));
        return gate;
    }

private:
    TeamTopicAssignmentGate::Environment env_;
};

}  // namespace

std::shared_ptr<topics::TeamTopicMergeGates> TeamTopicAssignmentGate::mergeGates(Environment environment) {
    // Checked here as well as in the constructor, so that a bad environment fails at setup and not
    // when the first merge screen opens.
    if (!environment.neighbours) throw std::invalid_argument("TeamTopicAssignmentGate needs its neighbours");
    return std::make_shared<MergeGates>(std::move(environment));
}

TeamTopicAssignmentGate::TeamTopicAssignmentGate(QObject *parent)
    : TeamTopicAssignmentGate(appEnvironmentFactory() ? appEnvironmentFactory()() : Environment{{}, noNeighbours()}, parent) {}

TeamTopicAssignmentGate::TeamTopicAssignmentGate(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)) {
    if (!env_.neighbours) throw std::invalid_argument("TeamTopicAssignmentGate needs its neighbours");
}

namespace {

// With no known session state an ordinary gate never follows anything and has nothing to check; a
// merge gate does not depend on that state.
class NoGateNeighbours final : public TeamTopicAssignmentGate::Neighbours {
public:
    std::optional<bool> sessionActive() const override { return std::nullopt; }
    std::optional<bool> cloudSync() const override { return std::nullopt; }
    std::vector<QMetaObject::Connection> watch(QObject *, std::function<void()>) override { return {}; }
};

}  // namespace

std::shared_ptr<TeamTopicAssignmentGate::Neighbours> TeamTopicAssignmentGate::noNeighbours() { return std::make_shared<NoGateNeighbours>(); }

// The neighbours are shared and can outlive the gate, so its connections to them are cut here.
TeamTopicAssignmentGate::~TeamTopicAssignmentGate() { follow(false); }

void TeamTopicAssignmentGate::setAppEnvironment(std::function<Environment()> make) { appEnvironmentFactory() = std::move(make); }

void TeamTopicAssignmentGate::setSessions(const QVariantList &sessions) {
    sessionList_ = sessions;
    std::vector<Session> maps;
    maps.reserve(size_t(sessions.size()));
    for (const QVariant &session : sessions) maps.push_back(sessionOf(session));
    sessions_ = std::move(maps);
    emit sessionsChanged();
    rebuild();
}

// Keeps the QML list and the maps in step, as `setSessions` does, but takes the maps as they are,
// without the repair of ids.
void TeamTopicAssignmentGate::setSessionMaps(std::vector<Session> sessions) {
    QVariantList list;
    for (const Session &session : sessions) list << JsonVariant::toVariant(session);
    sessionList_ = std::move(list);
    sessions_ = std::move(sessions);
    emit sessionsChanged();
    rebuild();
}

void TeamTopicAssignmentGate::setMerge(bool merge) {
    if (merge_ == merge) return;
    merge_ = merge;
    emit mergeChanged();
    if (blocked()) emit hintChanged();  // the other hint's text
    rebuild();
}

QString TeamTopicAssignmentGate::hint() const {
    if (answer_ != Answer::yes) return QString();
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    return merge_ ? t.teamTopicMergeDeviceOnlyHint() : t.teamTopicLiveSessionHint();
}

void TeamTopicAssignmentGate::follow(bool on) {
    if (!on) {
        for (const QMetaObject::Connection &c : watches_) QObject::disconnect(c);
        watches_.clear();
        return;
    }
    // `rebuild` calls this on each pass, so an existing watch is kept; connecting again would
    // multiply the callbacks.
    if (!watches_.empty()) return;
    watches_ = env_.neighbours->watch(this, [self = QPointer(this)] {
        if (self) self->rebuild();
    });
}

void TeamTopicAssignmentGate::rebuild() {
    const std::optional<bool> active = env_.neighbours->sessionActive();
    // An ordinary assignment follows the session being recorded and the switch; a merge checks once.
    const bool following = !merge_ && !sessions_.empty() && active.has_value();
    follow(following);
    // `following` already implies that `active` holds a value, which makes the dereference valid.
    const bool activeFlag = following && *active;
    const std::optional<bool> cloudSync = following ? env_.neighbours->cloudSync() : std::nullopt;

    std::vector<Session> toCheck;
    if (merge_) toCheck = sessions_;
    else if (activeFlag)
        for (const Session &session : sessions_)
            if (team_topic_upload::isLive(env_.rules, session)) toCheck.push_back(session);

    std::vector<std::pair<std::string, std::string>> keys;
    for (const Session &session : toCheck) keys.emplace_back(keyPart(session, "id"), keyPart(session, "firestore_id"));
    const QString uid = env_.rules ? env_.rules->uid() : QString();
    // Neighbours may signal often. When ids, switch and account are all unchanged, the running
    // check or its finished answer stands.
    if (keys == lastKeys_ && cloudSync == lastSwitch_ && uid == lastUid_) return;
    lastKeys_ = keys;
    lastSwitch_ = cloudSync;
    lastUid_ = uid;
    // Raised even when nothing is left to check. If run 4 is pending and the selection is cleared,
    // the counter becomes 5 and the late answer of run 4 is dropped.
    const quint64 run = ++run_;
    if (toCheck.empty()) {
        setAnswer(Answer::none);
        return;
    }
    // Set before the check starts, since a QCoro task runs at once and may finish without
    // suspending; the other order could overwrite its answer with `running`.
    setAnswer(Answer::running);
    fireAndForget(check(run, std::move(toCheck), merge_), QStringLiteral("[TeamTopics] The assignment check failed"),
                  FailureLogLevel::Warning);
}

QCoro::Task<void> TeamTopicAssignmentGate::check(quint64 run, std::vector<Session> sessions, bool storedOnly) {
    // The gate can be destroyed while the check is awaited, so `self` must be tested before `run_`
    // or any other member is touched.
    QPointer self(this);
    // needsUpload answers yes for any failure, so a check that cannot be made keeps team topics refused.
    QCoro::Task<bool> checking = team_topic_upload::anyNeedsUpload(env_.rules, std::move(sessions), storedOnly);
    const bool needs = co_await std::move(checking);
    if (!self || run != run_) co_return;  // a newer check (or none) replaced this one
    setAnswer(needs ? Answer::yes : Answer::no);
}

void TeamTopicAssignmentGate::setAnswer(Answer answer) {
    if (answer_ == answer) return;
    const bool wasChecking = checking();
    const bool hadHint = blocked();
    // Assigned between the two readings and before the signals, so listeners see the new answer. A
    // change that leaves both states as they were emits nothing.
    answer_ = answer;
    if (wasChecking != checking()) emit checkingChanged();
    if (hadHint != blocked()) emit hintChanged();
}

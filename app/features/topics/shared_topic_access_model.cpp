/*
 * Backs the sheet that shows and changes who can see a shared topic. setTopicId() names the topic,
 * then open() binds the controller and records the account, the topic generation and the user's
 * ids. The getters look up the controller's people each time, so the model holds no copy of the
 * list. Edits go through change(), one at a time, which reloads the list after success. After each
 * wait, topicRound_ and isCurrent() decide whether the result still concerns this sheet.
 */
#include "features/topics/shared_topic_access_model.h"

#include "features/topics/shared_topic_controller.h"
#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

namespace {

const QString kEveryone = QStringLiteral("everyone");
const QString kRestricted = QStringLiteral("restricted");

// A static inside a function is built on first use, so it does not depend on the initialization
// order of other globals.
std::optional<SharedTopicAccessModel::Environment> &installedEnvironment() {
    static std::optional<SharedTopicAccessModel::Environment> environment;
    return environment;
}

}  // namespace

// Passing nullopt brings appEnvironment() back. Models that already exist keep the environment
// they were built with.
void SharedTopicAccessModel::setEnvironment(std::optional<Environment> environment) { installedEnvironment() = std::move(environment); }

SharedTopicAccessModel::Environment SharedTopicAccessModel::environment() {
    return installedEnvironment() ? *installedEnvironment() : appEnvironment();
}

SharedTopicAccessModel::SharedTopicAccessModel(QObject *parent) : SharedTopicAccessModel(environment(), parent) {}

SharedTopicAccessModel::SharedTopicAccessModel(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)) {}

void SharedTopicAccessModel::setTopicId(const QString &topicId) {
    if (topicId_ == topicId) return;
    // Another topic is another sheet: nothing of the last one carries over.
    topicId_ = topicId;
    // Running load() and change() calls compare this number after their wait and drop out when it
    // has moved.
    ++topicRound_;
    // isCurrent() is false from here until open() runs again, so edits and reloads do nothing in
    // between.
    opened_ = false;
    loadFailed_ = false;
    // A change() overtaken by the new topic returns without clearing this flag, so it has to be
    // cleared here or the new topic would stay blocked.
    busy_ = false;
    pendingMode_.reset();
    emit changed();
}

void SharedTopicAccessModel::setFollowsTopic(bool on) {
    if (followsTopic_ == on) return;
    followsTopic_ = on;
    emit changed();
}

void SharedTopicAccessModel::follow(SharedTopicController *controller) {
    if (controller_ == controller) return;
    // Drops every connection from the old controller to this model; otherwise its signals would
    // keep triggering changed().
    if (controller_) disconnect(controller_, nullptr, this, nullptr);
    controller_ = controller;
    if (!controller) return;
    for (auto signal : {&SharedTopicController::peopleChanged, &SharedTopicController::accessChanged,
                        &SharedTopicController::topicGenerationsChanged, &SharedTopicController::topicsChanged})
        connect(controller, signal, this, &SharedTopicAccessModel::changed);
}

// Tells whether the state recorded by open() still holds. A new account generation always ends it;
// a new topic generation or an unavailable controller does so only while followsTopic_ is on.
bool SharedTopicAccessModel::isCurrent() const {
    if (!opened_ || !controller_ || controller_->accountGeneration() != generation_) return false;
    return !followsTopic_ || (controller_->available() && controller_->topicGeneration(topicId_) == topicGeneration_);
}

// Null means the people have not been read or there is no topic. The pointer leads into the
// controller's map, so fetch it again after a wait instead of keeping it.
const SharedTopicPeople *SharedTopicAccessModel::data() const {
    if (!controller_ || topicId_.isEmpty()) return nullptr;
    const auto &people = controller_->people();
    const auto it = people.find(topicId_);
    return it == people.end() ? nullptr : &it->second;
}

const SharedTopicPerson *SharedTopicAccessModel::person(const QString &uid) const {
    if (const SharedTopicPeople *d = data())
        for (const SharedTopicPerson &p : d->people)
            if (p.uid == uid) return &p;
    return nullptr;
}

// While a mode change is running this gives the requested mode, whereas restricted() and rows()
// stay with the stored one.
QString SharedTopicAccessModel::shownAccess() const {
    if (pendingMode_) return *pendingMode_;
    const SharedTopicPeople *d = data();
    return d ? d->access : QString();
}

bool SharedTopicAccessModel::restricted() const {
    const SharedTopicPeople *d = data();
    return d && d->access == kRestricted;
}

bool SharedTopicAccessModel::canManageMode() const {
    const SharedTopicPeople *d = data();
    return d && d->canManageMode;
}

bool SharedTopicAccessModel::showsSeedNotice() const {
    const SharedTopicPeople *d = data();
    // An empty pendingMode_ never equals a text, so this holds only while a change from everyone
    // to restricted is under way.
    return d && d->access == kEveryone && pendingMode_ == kRestricted;
}

QVariantList SharedTopicAccessModel::rows() const {
    QVariantList out;
    const SharedTopicPeople *d = data();
    if (!d || d->access != kRestricted) return out;
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    for (const SharedTopicPerson &p : d->people) {
        // The empty test keeps an unknown user from matching a person whose uid is empty.
        const bool you = !uid_.isEmpty() && p.uid == uid_;
        // The user's own row offers "leave" even without the right to remove others. For other
        // rows an empty action means none is offered.
        const QString action = you ? QStringLiteral("leave") : d->canRemoveOthers ? QStringLiteral("remove") : QString();
        // The label and confirmation title are filled in even when the action is empty, so a view
        // must go by "action".
        out << QVariantMap{{QStringLiteral("uid"), p.uid},
                           {QStringLiteral("label"), p.formerMember ? t.sharedTopicFormerMember(p.label) : p.label},
                           {QStringLiteral("you"), you},
                           {QStringLiteral("creator"), p.uid == d->createdByUid},
                           {QStringLiteral("action"), action},
                           {QStringLiteral("actionLabel"), you ? t.sharedTopicLeave() : t.remove()},
                           {QStringLiteral("confirmTitle"), you ? t.sharedTopicLeaveConfirmTitle() : t.sharedTopicRemoveConfirmTitle(p.label)}};
    }
    return out;
}

bool SharedTopicAccessModel::showsAddMe() const {
    const SharedTopicPeople *d = data();
    // Offered only to someone who may both manage the mode and moderate, and who is not yet on the
    // list.
    return d && d->access == kRestricted && !uid_.isEmpty() && d->canManageMode && controller_ &&
           controller_->access().canModerate() && !person(uid_);
}

bool SharedTopicAccessModel::addMeEnabled() const { return showsAddMe() && !listBusy() && !limitReached(); }

bool SharedTopicAccessModel::limitReached() const {
    const SharedTopicPeople *d = data();
    return d && d->access == kRestricted && int(d->people.size()) >= kPeopleLimit;
}

bool SharedTopicAccessModel::showsAddPeople() const {
    const SharedTopicPeople *d = data();
    return d && d->access == kRestricted && !limitReached() && !d->candidates.empty();
}

// The counterpart of showsAddPeople(): the two differ only in whether candidates remain, so they
// are never both true. At the limit both are false.
bool SharedTopicAccessModel::everyonePresent() const {
    const SharedTopicPeople *d = data();
    return d && d->access == kRestricted && !limitReached() && d->candidates.empty();
}

QVariantList SharedTopicAccessModel::candidates() const {
    QVariantList out;
    if (const SharedTopicPeople *d = data())
        for (const SharedTopicPerson &p : d->candidates)
            out << QVariantMap{{QStringLiteral("uid"), p.uid}, {QStringLiteral("label"), p.label}};
    return out;
}

int SharedTopicAccessModel::pickLimit() const {
    const SharedTopicPeople *d = data();
    // The floor of zero matters when the list already exceeds the limit. Before the people are
    // read, the full limit is returned.
    return std::max(0, kPeopleLimit - (d ? int(d->people.size()) : 0));
}

void SharedTopicAccessModel::open() {
    SharedTopicController *controller = env_.controller;
    follow(controller);
    // Without a controller the model stays unopened, and the load() below ends at its first check.
    opened_ = controller != nullptr;
    busy_ = false;
    pendingMode_.reset();
    loadFailed_ = false;
    if (controller) {
        // These two generations are the baseline isCurrent() compares with, so they must be taken
        // before load() starts.
        generation_ = controller->accountGeneration();
        topicGeneration_ = controller->topicGeneration(topicId_);
        uid_ = controller->access().uid.value_or(QString());
        orgId_ = controller->access().orgId.value_or(QString());
    }
    emit changed();
    fireAndForget(load(), QStringLiteral("[SharedTopic] Reading who can see the topic failed"));
}

void SharedTopicAccessModel::reload() {
    // A successful change() reloads by itself, so a request made meanwhile is dropped.
    if (busy_) return;
    fireAndForget(load(), QStringLiteral("[SharedTopic] Reading who can see the topic failed"));
}

QCoro::Task<void> SharedTopicAccessModel::load() {
    if (!isCurrent() || topicId_.isEmpty()) co_return;
    loadFailed_ = false;
    emit changed();
    // The model or the controller can be destroyed during the wait; the QPointer then turns null.
    QPointer<SharedTopicAccessModel> self(this);
    QPointer<SharedTopicController> controller = controller_;
    const quint64 round = topicRound_;
    bool failed = false;
    try {
        QCoro::Task<SharedTopicPeople> reading = controller->getAccess(topicId_, orgId_);
        co_await std::move(reading);  // kept as the controller's people of the topic
    } catch (const std::exception &) {
        failed = true;
    }
    // `self` has to be tested first, since the other two conditions read members. An outdated
    // result leaves loadFailed_ untouched.
    if (!self || topicRound_ != round || !isCurrent()) co_return;
    loadFailed_ = failed;
    emit changed();
}

bool SharedTopicAccessModel::modeChangeAllowed(const QString &mode) const {
    const SharedTopicPeople *d = data();
    // The mode must be one of the two known ones and differ from the stored one, so choosing the
    // current mode again sends nothing.
    return (mode == kEveryone || mode == kRestricted) && !busy_ && isCurrent() && d && d->canManageMode && mode != d->access;
}

// Only opening the topic to everyone asks first; restricting it goes straight through.
bool SharedTopicAccessModel::asksBeforeMode(const QString &mode) const { return mode == kEveryone && modeChangeAllowed(mode); }

void SharedTopicAccessModel::setMode(const QString &mode) {
    if (!modeChangeAllowed(mode)) return;
    fireAndForget(change(QStringLiteral("setMode"), mode, std::nullopt, std::nullopt),
                  QStringLiteral("[SharedTopic] Changing who can see the topic failed"));
}

QVariantMap SharedTopicAccessModel::removeConfirmation(const QString &uid) const {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    const bool leaving = !uid_.isEmpty() && uid == uid_;
    if (leaving) {
        const SharedTopicPeople *d = data();
        // The body text differs when the user is the only person left on the list.
        const bool last = d && d->people.size() == 1 && d->people.front().uid == uid_;
        return {{QStringLiteral("title"), t.sharedTopicLeaveConfirmTitle()},
                {QStringLiteral("body"), last ? t.sharedTopicLeaveLastConfirmBody() : t.sharedTopicLeaveConfirmBody()},
                {QStringLiteral("confirmLabel"), t.sharedTopicLeave()}};
    }
    // The plain label, without the former-member mark.
    const SharedTopicPerson *p = person(uid);
    // If the person has disappeared from the list meanwhile, the uid stands in for the label.
    const QString label = p ? p->label : uid;
    return {{QStringLiteral("title"), t.sharedTopicRemoveConfirmTitle(label)},
            {QStringLiteral("body"), t.sharedTopicRemoveConfirmBody(label)},
            {QStringLiteral("confirmLabel"), t.remove()}};
}

// Passing the user's own uid means leaving, which change() recognises and finishes differently.
void SharedTopicAccessModel::remove(const QString &uid) {
    if (uid.isEmpty()) return;
    fireAndForget(change(QStringLiteral("remove"), std::nullopt, uid, std::nullopt),
                  QStringLiteral("[SharedTopic] Changing who can see the topic failed"));
}

void SharedTopicAccessModel::add(const QStringList &uids) {
    QStringList kept;
    // Empty and repeated ids are dropped and the order is kept: a, "", a, b becomes a, b.
    for (const QString &uid : uids)
        if (!uid.isEmpty() && !kept.contains(uid)) kept << uid;
    if (kept.isEmpty()) return;
    fireAndForget(change(QStringLiteral("add"), std::nullopt, std::nullopt, kept),
                  QStringLiteral("[SharedTopic] Changing who can see the topic failed"));
}

void SharedTopicAccessModel::addMe() {
    if (!addMeEnabled()) return;
    add({uid_});
}

QCoro::Task<void> SharedTopicAccessModel::change(QString op, std::optional<QString> mode, std::optional<QString> uid,
                                                 std::optional<QStringList> uids) {
    // A second change during a running one is dropped, not queued.
    if (busy_ || !isCurrent()) co_return;
    busy_ = true;
    // Empty for add and remove, so shownAccess() keeps showing the stored mode during those.
    pendingMode_ = mode;
    emit changed();
    QPointer<SharedTopicAccessModel> self(this);
    QPointer<SharedTopicController> controller = controller_;
    // Decided before the wait, because open() may assign another uid_ in the meantime.
    const bool leaving = op == QStringLiteral("remove") && uid && *uid == uid_;
    const quint64 round = topicRound_;
    bool ok = true;
    try {
        QCoro::Task<void> managing = controller->manageAccess(topicId_, op, mode, orgId_, uid, uids);
        co_await std::move(managing);
    } catch (const std::exception &) {
        ok = false;
    }
    // The model shows another topic now: this change's answer is not its business.
    if (!self || topicRound_ != round) co_return;
    if (ok && leaving) {
        // The topic has left the user's list by now, so only the account decides.
        if (controller && controller->accountGeneration() == generation_) emit left();
    } else if (ok) {
        if (isCurrent()) {
            QCoro::Task<void> loading = load();
            // busy_ stays true during this reload, so no other edit starts until the new list has
            // been read. This is a second wait, hence the repeated check after it.
            co_await std::move(loading);
            if (!self || topicRound_ != round) co_return;
        }
    } else if (isCurrent()) {
        // The stored list is left as it was; clearing pendingMode_ below returns the display to
        // the stored mode.
        const AppLocalizations t = LocalizationManager::currentOrEnglish();
        (void)ToastService::showError(t.error(), ToastService::described(t.sharedTopicAccessFailed()));
    }
    // If the model is no longer current, both values stay set until open() or setTopicId() resets
    // them.
    if (isCurrent()) {
        busy_ = false;
        pendingMode_.reset();
        emit changed();
    }
}

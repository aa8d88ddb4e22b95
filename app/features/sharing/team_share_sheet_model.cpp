/*
 * Runs the team share sheet as coroutines over shared state. open() records the account and starts
 * load() and loadOutside(); the getters derive what is shown from the loaded people, the team
 * access and the block reason. The actions hold busy_ while they confirm, call the share service
 * and load again. The sheet may be destroyed, reopened or left by its account during a wait, so
 * after a co_await the code tests the alive_ flag before it touches members, then current(), and
 * the loads also compare generation numbers.
 */
#include "features/sharing/team_share_sheet_model.h"

#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"

#include <firebase/errors.h>

#include <QRegularExpression>

namespace {

using sharing::TeamAccess;

// One row shape serves both people and candidates. For the label "@x" the row has at = true and
// the initials "?", as nothing stands before the @.
QVariantMap personRow(const sharing::SharedTopicPerson &p, const AppLocalizations &t) {
    return {{QStringLiteral("uid"), p.uid},
            {QStringLiteral("label"), p.label},
            {QStringLiteral("note"), p.formerMember ? t.sharedTopicFormerCreator() : QString()},
            {QStringLiteral("initials"), TeamShareSheetModel::initials(p.label)},
            {QStringLiteral("at"), p.label.trimmed().startsWith(u'@')},
            {QStringLiteral("removeLabel"), t.sharedTopicRemoveConfirmTitle(p.label)}};
}

constexpr int kPeopleLimit = 500;

}  // namespace

namespace {

// Nothing more is there: no names, no questions (a question is not confirmed), no toasts, and
// Cloud Sync cannot be turned on.
class NoSheetSources final : public sharing::TeamShareSheetSources {
public:
    QString ownName() const override { return {}; }
    QString ownEmail() const override { return {}; }
    bool isLive(const QString &) const override { return false; }
    // loadOutside() turns Unknown into the message that the outside state is unavailable.
    QCoro::Task<sharing::OutsideSharingAvailability> outsideAvailability() override { co_return sharing::OutsideSharingAvailability::Unknown; }
    // With this answer, sharing with everyone and withdrawing access send nothing. Adding named
    // people asks no question once Cloud Sync is on, so it does not depend on this.
    QCoro::Task<bool> confirm(QString, QString, QString, bool) override { co_return false; }
    QCoro::Task<bool> enableCloudSync() override { co_return false; }
    void toastSuccess(QString, QString) override {}
    void toastError(QString) override {}
};

}  // namespace

// The environment is copied here, so setting another one later does not reach a sheet that already
// exists.
TeamShareSheetModel::TeamShareSheetModel(QObject *parent) : TeamShareSheetModel(sharing::teamShareSheetEnvironment(), parent) {}

TeamShareSheetModel::TeamShareSheetModel(Environment environment, QObject *parent) : QObject(parent), env_(std::move(environment)) {
    // Filling in the service and sources lets the rest of the class use both without a null check.
    // The access source has no default and can vanish, so it is tested where it is used.
    if (!env_.service) env_.service = std::make_shared<sharing::TeammateShareService>();
    if (!env_.sources) env_.sources = std::make_shared<NoSheetSources>();
    if (env_.access)
        connect(env_.access.data(), &sharing::TeamAccessSource::accessChanged, this, [this] {
            // A sheet of the same account reloads; one whose account changed stays inert.
            if (current()) fireAndForget(load(), QStringLiteral("[TeamShare] Loading who has access failed"), FailureLogLevel::Warning);
            else emit changed();
        });
}

// Suspended coroutines own a share of this flag, so they can find out that the model is gone
// without reading a member of it.
TeamShareSheetModel::~TeamShareSheetModel() { *alive_ = false; }

// Setting the id starts no load; open() or reload() does that.
void TeamShareSheetModel::setFirestoreId(const QString &id) {
    if (firestoreId_ == id) return;
    firestoreId_ = id;
    emit changed();
}

void TeamShareSheetModel::setTitle(const QString &title) {
    if (title_ == title) return;
    title_ = title;
    emit changed();
}

TeamAccess TeamShareSheetModel::access() const { return env_.access ? env_.access->access() : TeamAccess(); }

// Tells whether the sheet still belongs to the signed-in account; false before the first open().
// Uid and team alone would not do: an account recorded at generation 1 that signs out (2) and in
// again (3) has the same pair, but the sheet stays inert until it is opened again.
bool TeamShareSheetModel::current() const {
    if (!account_ || !env_.access) return false;
    const TeamAccess a = env_.access->access();
    return *account_ == Account{env_.access->accountGeneration(), a.orgId, a.uid};
}

// ---------------------------------------------------------------------------- reading

QString TeamShareSheetModel::ownLabel() const {
    // The label falls back from the name to the e-mail address to "you"; trimming makes a name of
    // blanks count as none.
    const QString name = env_.sources->ownName().trimmed();
    if (!name.isEmpty()) return name;
    const QString email = env_.sources->ownEmail().trimmed();
    return email.isEmpty() ? LocalizationManager::currentOrEnglish().orgAdminYou() : email;
}

QString TeamShareSheetModel::ownNote() const {
    const QString you = LocalizationManager::currentOrEnglish().orgAdminYou();
    return ownLabel() == you ? QString() : you;
}

QVariantList TeamShareSheetModel::people() const {
    QVariantList out;
    // This also fails once the account has changed, so a stale list disappears from the sheet
    // without being cleared.
    if (!peopleLoaded()) return out;
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    for (const auto &p : people_->people) out.append(personRow(p, t));
    return out;
}

QVariantList TeamShareSheetModel::candidates() const {
    QVariantList out;
    if (!peopleLoaded()) return out;
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    for (const auto &p : people_->candidates) out.append(personRow(p, t));
    return out;
}

// With 498 people listed 2 more may be chosen; with 510 the difference of -10 is raised to 0. It
// is 0 as well while nothing is loaded.
int TeamShareSheetModel::pickLimit() const {
    return peopleLoaded() ? std::max(0, kPeopleLimit - int(people_->people.size())) : 0;
}

// The order decides which reason wins when several hold, so a policy that forces sync off is named
// before general unavailability. Without loaded people there is no server reason and the local
// tests alone decide.
QString TeamShareSheetModel::block() const {
    if (!current()) return QStringLiteral("unavailable");
    const TeamAccess a = access();
    const QString reason = people_ ? people_->addBlockedReason.value_or(QString()) : QString();
    // A policy not known yet counts as not enforced in this test.
    if (a.policyEnforcesOff.value_or(false) || reason == QLatin1String("policy")) return QStringLiteral("policy");
    if (!a.available() || reason == QLatin1String("unavailable")) return QStringLiteral("unavailable");
    if (firestoreId_.isEmpty() || deviceOnly_) return QStringLiteral("deviceOnly");
    if (env_.sources->isLive(firestoreId_)) return QStringLiteral("live");
    // With Cloud Sync off this reason must not block, since canChoose() needs an empty block for
    // the flow that turns sync on to start.
    if (a.cloudSyncOn && reason == QLatin1String("session-not-ready")) return QStringLiteral("notReady");
    return {};
}

QString TeamShareSheetModel::blockMessage() const {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    const QString b = block();
    if (b == QLatin1String("policy")) return t.teammateSharePolicyBlocked();
    if (b == QLatin1String("unavailable")) return t.teammateShareUnavailable();
    if (b == QLatin1String("deviceOnly")) return t.teammateShareDeviceOnly();
    if (b == QLatin1String("live")) return t.teammateShareLiveHint();
    if (b == QLatin1String("notReady")) return t.teammateShareNotReady();
    return {};
}

// canAdd is required only while Cloud Sync is on. With sync off the actions first turn it on, load
// again and then test canAdd themselves. Once everyone has access there is nobody left to choose.
bool TeamShareSheetModel::canChoose() const {
    return current() && !loading_ && block().isEmpty() && people_ && !people_->everyone && (people_->canAdd || !access().cloudSyncOn);
}

bool TeamShareSheetModel::cloudSyncOn() const { return access().cloudSyncOn; }

QString TeamShareSheetModel::emailNote() const {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    // Until the people are loaded the ordinary note is shown.
    return people_ && people_->emailsDisabled ? t.teammateShareEmailOffNote() : t.teammateShareEmailNote();
}

// Only the text before the first @ counts, and of its pieces only the first two: "Mary-Jane Smith"
// splits into three and gives "MJ". A single piece gives its first two letters. Skipping empty
// parts keeps a leading separator from producing an empty first piece.
QString TeamShareSheetModel::initials(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("?");
    const QString local = trimmed.section(u'@', 0, 0);
    static const QRegularExpression separators(QStringLiteral("[._+\\- ]+"));
    const QStringList pieces = local.split(separators, Qt::SkipEmptyParts);
    if (pieces.size() >= 2) return (pieces[0].left(1) + pieces[1].left(1)).toUpper();
    if (local.isEmpty()) return QStringLiteral("?");
    return local.left(2).toUpper();
}

// Empty when all the chosen people were e-mailed. With 2 of 3 notified the text carries both
// counts, and with 0 of 3 as well unless e-mails are disabled; then the e-mail-off note stands
// alone.
QString TeamShareSheetModel::addedDescription(qint64 notified, qint64 chosen, bool emailsDisabled) {
    if (notified >= chosen) return {};
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    if (!emailsDisabled || notified != 0)
        return t.shareEmailSegment() + QStringLiteral(" (") + t.matchStatus(notified, chosen) + u')';
    return t.teammateShareEmailOffNote();
}

// ---------------------------------------------------------------------------- loading

void TeamShareSheetModel::open() {
    // Every opening is a new sheet: its own account, people and outside status.
    account_.reset();
    // The account must be recorded before load() and loadOutside() start, because both drop their
    // work when current() is false.
    if (env_.access) {
        const TeamAccess a = env_.access->access();
        account_ = Account{env_.access->accountGeneration(), a.orgId, a.uid};
    }
    // load() raises this too, but it returns before that when the session id is empty. Raising it
    // here makes a read from an earlier opening drop its answer in that case as well.
    ++loadGeneration_;
    people_.reset();
    loading_ = false;
    loadFailed_ = false;
    busy_ = false;
    outsideStatus_.clear();
    ++outsideGeneration_;
    fireAndForget(load(), QStringLiteral("[TeamShare] Loading who has access failed"), FailureLogLevel::Warning);
    fireAndForget(loadOutside(), QStringLiteral("[TeamShare] Reading the outside sharing state failed"), FailureLogLevel::Warning);
    emit changed();
}

void TeamShareSheetModel::reload() { fireAndForget(load(), QStringLiteral("[TeamShare] Loading who has access failed"), FailureLogLevel::Warning); }

// Does nothing without a current account, a team and a session id; the loading flags then stay as
// they are.
QCoro::Task<void> TeamShareSheetModel::load() {
    if (!current() || account_->orgId.isEmpty() || firestoreId_.isEmpty()) co_return;
    std::shared_ptr<bool> alive = alive_;
    // The newest load wins. If load 4 is still running when load 5 starts, the answer to 4 finds
    // the counter at 5 and returns, leaving loading_ for load 5 to clear.
    const quint64 gen = ++loadGeneration_;
    loading_ = true;
    loadFailed_ = false;
    emit changed();
    // The coroutine shares ownership of the service and copies both ids, so the call keeps what it
    // needs even if the sheet is destroyed or gets another id meanwhile.
    std::shared_ptr<sharing::TeammateShareService> service = env_.service;
    const QString orgId = account_->orgId;
    const QString sessionId = firestoreId_;
    try {
        auto reading = service->access(orgId, sessionId);
        sharing::TeammateSharePeople people = co_await reading;
        if (!*alive || !current() || loadGeneration_ != gen) co_return;
        people_ = std::move(people);
        loading_ = false;
        emit changed();
    } catch (const std::exception &) {
        if (!*alive || !current() || loadGeneration_ != gen) co_return;
        // Dropping the old list makes canChoose() false until a later load succeeds. The error
        // ends here as loadFailed_, so an action that awaits load() does not take it for a failure
        // of its own.
        people_.reset();
        loading_ = false;
        loadFailed_ = true;
        emit changed();
    }
}

QCoro::Task<void> TeamShareSheetModel::loadOutside() {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    // The number is read, not raised: open() has just raised it, and only another open() makes
    // this answer obsolete.
    const quint64 gen = outsideGeneration_;
    if (firestoreId_.isEmpty()) {
        outsideStatus_ = t.shareOutsideNotInCloud();
        emit changed();
        co_return;
    }
    std::shared_ptr<bool> alive = alive_;
    OutsideSharingAvailability availability = OutsideSharingAvailability::Unknown;
    {
        try {
            auto asking = env_.sources->outsideAvailability();
            availability = co_await asking;
        } catch (const std::exception &) {
            // A failed question ends like an Unknown answer, so the section shows a message rather
            // than staying blank.
            availability = OutsideSharingAvailability::Unknown;
        }
    }
    // The answer is about whoever is signed in now; a sheet whose account changed keeps none.
    if (!*alive || outsideGeneration_ != gen || !current()) co_return;
    switch (availability) {
    case OutsideSharingAvailability::Available: outsideStatus_ = QStringLiteral("available"); break;
    case OutsideSharingAvailability::OrgOff: outsideStatus_ = t.shareOutsideOrgOff(); break;
    case OutsideSharingAvailability::CloudSyncPolicyOff: outsideStatus_ = t.shareOutsideCloudSyncPolicyOff(); break;
    case OutsideSharingAvailability::CloudSyncOff: outsideStatus_ = t.shareOutsideCloudSyncOff(); break;
    case OutsideSharingAvailability::Unknown: outsideStatus_ = t.shareOutsideOrgUnavailable(); break;
    }
    emit changed();
}

// ---------------------------------------------------------------------------- actions

void TeamShareSheetModel::failed(const std::exception &error, const QString &failureText) {
    const auto *callable = dynamic_cast<const firebase::FirebaseFunctionsException *>(&error);
    const bool notReady = callable && callable->details().map().value(u"reason").toString() == QLatin1String("session-not-ready");
    env_.sources->toastError(notReady ? LocalizationManager::currentOrEnglish().teammateShareNotReady() : failureText);
}

void TeamShareSheetModel::addPeople() {
    fireAndForget(runAddPeople(), QStringLiteral("[TeamShare] Adding people failed"), FailureLogLevel::Warning);
}

// Prepares for the picker and shares nothing itself; the picker's result comes back through
// choosePeople(). busy_ stays set during the sync question, so other actions return at once.
QCoro::Task<void> TeamShareSheetModel::runAddPeople() {
    if (busy_ || loading_ || !current() || !canChoose()) co_return;
    std::shared_ptr<bool> alive = alive_;
    busy_ = true;
    emit changed();
    bool pick = true;
    bool enableFailed = false;
    // canChoose() held above, so a false canAdd here means Cloud Sync is off. If canAdd is already
    // true the picker opens without a question, and runChoose() asks about sync later if it is
    // off.
    if (!people_->canAdd) {
        // A failed switch-on is told and leaves the sheet usable, as when choosing people.
        try {
            auto enabling = enableCloudSyncFlow();
            pick = co_await enabling;
        } catch (const std::exception &) {
            pick = false;
            enableFailed = true;
        }
    }
    if (!*alive) co_return;
    if (enableFailed && current()) env_.sources->toastError(LocalizationManager::currentOrEnglish().teammateShareFailed());
    // A sheet whose account changed keeps busy_ set; the next open() clears it.
    if (current()) {
        busy_ = false;
        emit changed();
    }
    // Asked again, as the policy, the account or the people may have changed during the wait.
    if (pick && canChoose()) emit pickerRequested();
}

// True only if the user agreed, Cloud Sync was turned on and the people loaded afterwards allow
// adding. The caller must hold busy_ and catch exceptions, since a failure to ask or to enable
// passes through.
QCoro::Task<bool> TeamShareSheetModel::enableCloudSyncFlow() {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    std::shared_ptr<bool> alive = alive_;
    bool confirmed = false;
    {
        auto asking = env_.sources->confirm(t.teammateShareSyncTitle(), t.teammateShareSyncBody(), t.sharedTopicSyncEnable(), false);
        confirmed = co_await asking;
    }
    // The block is read again because a policy or a live recording may have come up while the
    // question was open.
    if (!confirmed || !*alive || !current() || !block().isEmpty()) co_return false;
    auto enabling = env_.sources->enableCloudSync();
    const bool enabled = co_await enabling;
    if (!enabled || !*alive || !current()) co_return false;
    // The people at hand date from before the switch, so canAdd and the blocked reason have to be
    // loaded anew before they are trusted below.
    auto loading = load();
    co_await loading;
    if (!*alive || !current()) co_return false;
    // Turning sync on was reported as done, yet the team access does not show it. The toast
    // appears only when no block message already explains why.
    if (!access().cloudSyncOn) {
        if (block().isEmpty()) env_.sources->toastError(t.teammateShareFailed());
        co_return false;
    }
    co_return canChoose() && people_ && people_->canAdd;
}

void TeamShareSheetModel::choosePeople(const QStringList &uids) {
    fireAndForget(runChoose(uids), QStringLiteral("[TeamShare] Sharing failed"), FailureLogLevel::Warning);
}

// The list is taken by value because the coroutine goes on after its caller has returned, when a
// reference could dangle.
QCoro::Task<void> TeamShareSheetModel::runChoose(QStringList uids) {
    if (busy_ || loading_ || !current() || uids.isEmpty()) co_return;
    std::shared_ptr<bool> alive = alive_;
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    busy_ = true;
    emit changed();
    // A copy keeps the calls below on the team the action began with, even if open() replaces
    // account_ during a wait.
    const Account account = *account_;
    std::shared_ptr<sharing::TeammateShareService> service = env_.service;
    // C++ does not allow co_await inside a catch handler, so a failure is kept here and dealt with
    // after the try block, where load() can be awaited.
    std::optional<firebase::FirebaseFunctionsException> failure;
    bool failedOther = false;
    try {
        bool go = canChoose();
        if (go && !access().cloudSyncOn) {
            auto enabling = enableCloudSyncFlow();
            go = co_await enabling;
        }
        if (go && *alive && canChoose() && people_->canAdd) {
            // Copied before the call: a load started by accessChanged can replace or clear people_
            // while the call is running.
            const bool emailsDisabled = people_->emailsDisabled;
            // A null QString compares equal to an empty one, so the picker's [""] matches. Only
            // this choice needs a confirmation; named people are added directly.
            if (uids == QStringList{QString()}) {
                bool confirmed = false;
                {
                    auto asking = env_.sources->confirm(t.teammateShareEveryoneConfirmTitle(), t.teammateShareEveryoneConfirmBody(),
                                               t.teammateShareEveryoneConfirmAction(), false);
                    confirmed = co_await asking;
                }
                // canChoose() also holds while Cloud Sync is off, so sync and canAdd are tested
                // separately before access is given to everyone.
                if (confirmed && *alive && canChoose() && access().cloudSyncOn && people_->canAdd) {
                    auto setting = service->setEveryone(account.orgId, firestoreId_, true);
                    co_await setting;
                    if (*alive && current()) env_.sources->toastSuccess(t.teammateShareSharedEveryone(), QString());
                }
            } else {
                auto adding = service->add(account.orgId, firestoreId_, uids);
                const sharing::TeammateShareChange change = co_await adding;
                if (*alive && current())
                    env_.sources->toastSuccess(t.teammateShareShared(uids.size()), addedDescription(change.notified, uids.size(), emailsDisabled));
            }
            if (*alive && current()) {
                auto loading = load();
                co_await loading;
            }
        }
    } catch (const firebase::FirebaseFunctionsException &e) {
        failure = e;
    } catch (const std::exception &) {
        failedOther = true;
    }
    if (!*alive) co_return;
    // The failure is told only to the account that began the action; after a change of account it
    // is dropped silently.
    if ((failure || failedOther) && current()) {
        if (failure) failed(*failure, t.teammateShareFailed());
        else failed(std::runtime_error(""), t.teammateShareFailed());
        // After this code the people and the blocked reason are read again, so block() can show
        // what the server now reports.
        if (failure && failure->code() == QLatin1String("failed-precondition")) {
            auto loading = load();
            co_await loading;
            if (!*alive) co_return;
        }
    }
    if (current()) {
        busy_ = false;
        emit changed();
    }
}

void TeamShareSheetModel::removePerson(const QString &uid) {
    fireAndForget(runRevoke(uid), QStringLiteral("[TeamShare] Removing access failed"), FailureLogLevel::Warning);
}

void TeamShareSheetModel::stopEveryone() {
    fireAndForget(runRevoke(std::nullopt), QStringLiteral("[TeamShare] Stopping sharing failed"), FailureLogLevel::Warning);
}

// No uid stops sharing with everyone; a uid withdraws that one person's access. Unlike adding,
// this does not ask canChoose(), so access can still be withdrawn while a policy or another block
// prevents sharing.
QCoro::Task<void> TeamShareSheetModel::runRevoke(std::optional<QString> uid) {
    if (busy_ || loading_ || !current()) co_return;
    std::shared_ptr<bool> alive = alive_;
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    busy_ = true;
    emit changed();
    const Account account = *account_;
    std::shared_ptr<sharing::TeammateShareService> service = env_.service;
    std::optional<firebase::FirebaseFunctionsException> failure;
    bool failedOther = false;
    try {
        // The question needs the name; it stays empty when the uid is not among the loaded people.
        QString label;
        if (uid && people_)
            for (const auto &p : people_->people)
                if (p.uid == *uid) label = p.label;
        bool confirmed = false;
        {
            auto asking = uid ? env_.sources->confirm(t.sharedTopicRemoveConfirmTitle(label), t.teammateShareRemoveConfirmBody(label), t.remove(), true)
                              : env_.sources->confirm(t.teammateShareStopEveryoneTitle(), t.teammateShareStopEveryoneBody(),
                                                      t.teammateShareStopEveryone(), true);
            confirmed = co_await asking;
        }
        if (confirmed && *alive && current()) {
            if (!uid) {
                auto setting = service->setEveryone(account.orgId, firestoreId_, false);
                co_await setting;
            } else if (people_ && !people_->everyone) {
                // Nothing is sent once the session is shared with everyone (turned on elsewhere).
                auto removing = service->remove(account.orgId, firestoreId_, *uid);
                co_await removing;
            }
            // This load also runs when the removal was skipped because everyone has access, so the
            // sheet is brought up to date either way.
            if (*alive && current()) {
                auto loading = load();
                co_await loading;
            }
        }
    } catch (const firebase::FirebaseFunctionsException &e) {
        failure = e;
    } catch (const std::exception &) {
        failedOther = true;
    }
    if (!*alive) co_return;
    if ((failure || failedOther) && current()) {
        if (failure) failed(*failure, t.teammateShareRemoveFailed());
        else failed(std::runtime_error(""), t.teammateShareRemoveFailed());
        // As when choosing people, this refusal leads to a new load, and busy_ stays set until it
        // is done.
        if (failure && failure->code() == QLatin1String("failed-precondition")) {
            auto loading = load();
            co_await loading;
            if (!*alive) co_return;
        }
    }
    if (current()) {
        busy_ = false;
        emit changed();
    }
}

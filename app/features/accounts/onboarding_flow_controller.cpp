/*
 * Runs the onboarding steps and, once an account exists, moves the answers to it. A step method
 * checks its answer, keeps it, and goes through advanceTo, which sets, saves and reports the step.
 * onAccountCreated reads the pending answers back, writes the profile first and the onboarding
 * record second, and clears the pending copy only if no write failed. The user may sign out or
 * start over while a coroutine is suspended, so the coroutines compare a run or answer number and
 * the signed-in uid before they go on to further writes.
 */
#include "features/accounts/onboarding_flow_controller.h"

#include "core/prompts/onboarding_session_type_mapper.h"
#include "features/accounts/account_neighbour_ports.h"
#include "features/accounts/account_screen_services.h"
#include "features/accounts/app_navigator.h"
#include "features/accounts/context_creation_flow_controller.h"
#include "features/accounts/onboarding_analytics.h"
#include "features/accounts/pending_onboarding_storage.h"
#include "features/accounts/user_repository.h"
#include "l10n/language_tables.h"
#include "runtime/account_guard.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/preferences_store.h"

#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore.h"

#include <QLocale>
#include <QPointer>

#include <algorithm>
#include <utility>

namespace {

// The kept answers and the profile fields they go to.
constexpr std::pair<const char *, const char *> kAnswerFields[] = {
    {PendingOnboardingStorage::kLanguageKey, "preferredLanguage"},
    {PendingOnboardingStorage::kMeetingLanguageKey, "preferredMeetingLanguage"},
    {PendingOnboardingStorage::kDisplayNameKey, "name"},
};

// An empty stored string counts as no answer, the same rule the answer loop in onAccountCreated
// applies.
std::optional<QString> pendingAnswer(const char *key) {
    const auto value = PreferencesStore::instance().getString(QString::fromLatin1(key));
    if (!value || value->isEmpty()) return std::nullopt;
    return value;
}

// The record the start-up's use-case check reads: without it every start asks again.
// Written to the profile's database (`users` gone: nothing to write to, which fails).
QCoro::Task<void> writeOnboardingRecord(QPointer<UserRepository> users, QString uid, PrimaryUseCase useCase, SpecificChallenge challenge) {
    // The exception surfaces where the task is awaited: onAccountCreated catches it there and
    // keeps the pending answers, while storeUseCaseAnswers lets it through to its own caller.
    if (!users) throw std::runtime_error("No user repository for the onboarding record");
    firebase::Map record{
        {QStringLiteral("completed"), firebase::Value(true)},
        {QStringLiteral("version"), firebase::Value(QStringLiteral("2.0"))},
        {QStringLiteral("primaryUseCase"), firebase::Value(primaryUseCaseName(useCase))},
        {QStringLiteral("specificChallenge"), firebase::Value(specificChallengeName(challenge))},
        {QStringLiteral("completedAt"), firebase::FieldValue::serverTimestamp()},
        {QStringLiteral("contextCreationOffered"), firebase::Value(false)},
    };
    // The reference is taken before the first co_await, so `users` is not needed afterwards, when
    // it may be gone.
    const firebase::DocumentReference ref =
        users->accountDatabase().database().doc(QStringLiteral("users/") + uid + QStringLiteral("/settings/onboarding"));
    QCoro::Task<void> writing = ref.set(std::move(record));
    co_await std::move(writing);
}

// Compares the uid rather than asking whether anyone is signed in, so a switch to another account
// counts as having left this one. Without a Firebase app the answer is false.
bool stillSignedIn(const QString &uid) {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app && app->auth().currentUid() == uid;
}

// The profile of a new account (as the start-up's profile check writes it) with the answers.
firebase::Map newProfile(const QString &uid, const firebase::Map &answers) {
    firebase::Map profile;
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    const std::optional<firebase::UserInfo> user = app ? app->auth().currentUser() : std::nullopt;
    profile.set(QStringLiteral("name"), firebase::Value(user ? user->displayName : QString()));
    // A missing or empty address is stored as a default-constructed Value, not as an empty string;
    // the key is present either way.
    profile.set(QStringLiteral("email"), user && !user->email.isEmpty() ? firebase::Value(user->email) : firebase::Value());
    profile.set(QStringLiteral("uid"), firebase::Value(uid));
    profile.set(QStringLiteral("createdAt"), firebase::Value(firebase::Timestamp::fromDateTime(
                                                 user && user->creationTime ? *user->creationTime : Clock::instance().now())));
    // The answers go in last so that they replace the defaults: with the display name "Anna B."
    // and the answer "Anna", the profile's name is "Anna".
    for (const auto &[key, value] : answers) profile.set(key, value);
    return profile;
}

firebase::Value preferredSessionType(PrimaryUseCase useCase, SpecificChallenge challenge) {
    return firebase::Value(OnboardingSessionTypeMapper::getSessionType(primaryUseCaseName(useCase), specificChallengeName(challenge)));
}

}  // namespace

OnboardingFlowController::OnboardingFlowController(bool orgMember, QString initialDisplayName, QObject *parent)
    : QObject(parent), firstName_(std::move(initialDisplayName)), orgMember_(orgMember) {}

// Changes only the step in memory; advanceTo and handleSystemBack save the pending step
// themselves.
void OnboardingFlowController::setCurrentStep(int step) {
    if (currentStep_ == step) return;
    currentStep_ = step;
    emit changed();
}

void OnboardingFlowController::setFirstName(const QString &name) {
    if (firstName_ == name) return;
    firstName_ = name;
    emit changed();
}

// A plain setter: unlike selectUseCase it neither drops a challenge that no longer fits, nor saves
// a pending answer, nor moves the step.
void OnboardingFlowController::setPrimaryUseCase(std::optional<PrimaryUseCase> useCase) {
    if (primaryUseCase_ == useCase) return;
    primaryUseCase_ = useCase;
    emit changed();
}

void OnboardingFlowController::setSelectedDataRegion(std::optional<DataProtectionRegion> region) {
    selectedDataRegion_ = region;
    emit changed();
}

// Emits nothing and leaves the name and step alone; the callers set those too and then emit once,
// so listeners don't see a half-reset flow.
void OnboardingFlowController::resetAnswers() {
    selectedLanguage_.reset();
    primaryUseCase_.reset();
    specificChallenge_.reset();
    selectedDataRegion_.reset();
}

void OnboardingFlowController::finish() {
    // A flow that is already empty returns without a signal. onAccountCreated calls this directly
    // and again through its EndFlow guard, and this check keeps the second call silent.
    if (currentStep_ == 0 && firstName_.isEmpty() && !selectedLanguage_ && !primaryUseCase_ && !specificChallenge_ && !selectedDataRegion_)
        return;
    firstName_.clear();
    resetAnswers();
    currentStep_ = 0;
    emit changed();
}

void OnboardingFlowController::restartForOrgMember(const QString &initialDisplayName) {
    // The new number makes current() false in an onAccountCreated still suspended from the
    // previous run, and its EndFlow guard then leaves this run's state alone.
    ++run_;
    currentStep_ = 0;
    firstName_ = initialDisplayName;
    orgMember_ = true;
    resetAnswers();
    emit changed();
}

OnboardingFlowController *OnboardingFlowController::startPersonalFlow() {
    auto *flow = account_screen_services::onboardingFlow();
    if (!flow) flow = account_screen_services::registerOnboardingFlow(std::make_unique<OnboardingFlowController>());
    // Comes before the new step is saved below; in the other order the clean-up could take the new
    // step with it.
    PendingOnboardingStorage::clear();
    ++flow->run_;
    flow->orgMember_ = false;
    flow->firstName_.clear();
    flow->resetAnswers();
    flow->currentStep_ = kLanguageStep;
    PendingOnboardingStorage::saveCurrentStep(kLanguageStep);
    emit flow->changed();
    return flow;
}

bool OnboardingFlowController::isCompletingPersonalSignup(const QString &route) const {
    // The prefix match is case-sensitive and covers any route that begins with "/Signup"; the
    // e-mail sign-up route is compared in full.
    const bool signupRoute = route.startsWith(QLatin1String("/Signup")) || route == QLatin1String(AppNavigator::kEmailSignup);
    return !orgMember_ && currentStep_ >= kSignupStep && signupRoute;
}

// `step` is the step being entered, `completedStep` the name of the one just answered: choosing
// the app language passes kNameStep with "rozi_language". The event goes out under the default
// flow name, "combined".
void OnboardingFlowController::advanceTo(int step, const char *completedStep) {
    setCurrentStep(step);
    PendingOnboardingStorage::saveCurrentStep(step);
    OnboardingAnalytics::step(QString::fromLatin1(completedStep), true);
}

void OnboardingFlowController::selectRoziLanguage(const QString &code) {
    if (!language_tables::findAppLanguage(code)) {
        logger().w(QStringLiteral("[Onboarding] Invalid Rozi language code: ") + code);
        return;
    }
    selectedLanguage_ = code;
    // onAccountCreated copies whatever language is stored into the new account's profile, so a
    // member's choice kept here could end up in someone else's.
    if (!orgMember_) PendingOnboardingStorage::saveAnswer(PendingOnboardingStorage::kLanguageKey, code);
    if (auto *users = account_screen_services::users()) users->cacheInterfaceLanguage(code);
    // advanceTo emits only when the step number differs, so the answer needs a signal of its own;
    // without it, choosing again while already at the name step could go unnoticed.
    emit changed();
    advanceTo(kNameStep, "rozi_language");
}

void OnboardingFlowController::submitName(const QString &name) {
    setFirstName(name.trimmed());
    // An empty name is passed on as well. onAccountCreated skips empty stored answers, so a newly
    // created profile then keeps the account's display name.
    if (!orgMember_) PendingOnboardingStorage::saveAnswer(PendingOnboardingStorage::kDisplayNameKey, firstName_);
    advanceTo(kMeetingLanguageStep, "name");
}

void OnboardingFlowController::selectMeetingLanguage(const QString &code) {
    if (!language_tables::findSessionLanguage(code)) {
        logger().w(QStringLiteral("[Onboarding] Invalid meeting language code: ") + code);
        return;
    }
    // The flow has no field for this answer: the pending copy is the one onAccountCreated reads.
    if (!orgMember_) PendingOnboardingStorage::saveAnswer(PendingOnboardingStorage::kMeetingLanguageKey, code);
    advanceTo(kUseCaseStep, "meeting_language");
}

QString OnboardingFlowController::suggestedMeetingLanguage() const {
    // Without a chosen app language the system locale's name stands in, so a suggestion can be
    // made before the language step is answered.
    const QString app = selectedLanguage_ ? *selectedLanguage_
                                          : language_tables::detectPreferredLanguage(QLocale::system().name(), std::nullopt);
    return language_tables::detectPreferredMeetingLanguage(app);
}

void OnboardingFlowController::selectUseCase(const QString &name) {
    const std::optional<PrimaryUseCase> useCase = primaryUseCaseFromName(name);
    if (!useCase) {
        logger().w(QStringLiteral("[Onboarding] Unknown use case: ") + name);
        return;
    }
    // After going back and choosing another use case, the earlier challenge survives only if the
    // new case offers it too. This resets just the value in memory; onAccountCreated checks the
    // pair again before using a stored challenge.
    if (specificChallenge_) {
        const auto offered = specificChallengesForUseCase(*useCase);
        if (std::find(offered.begin(), offered.end(), *specificChallenge_) == offered.end()) specificChallenge_.reset();
    }
    primaryUseCase_ = useCase;
    PendingOnboardingStorage::saveAnswer(PendingOnboardingStorage::kUseCaseKey, name);
    emit changed();
    advanceTo(kChallengeStep, "use_case");
}

void OnboardingFlowController::selectChallenge(const QString &name) {
    const std::optional<SpecificChallenge> challenge = specificChallengeFromName(name);
    // With no use case the array holds four value-initialised entries, which could pass for real
    // challenges, so the condition below tests primaryUseCase_ before it searches.
    const auto offered = primaryUseCase_ ? specificChallengesForUseCase(*primaryUseCase_) : std::array<SpecificChallenge, 4>{};
    if (!primaryUseCase_ || !challenge || std::find(offered.begin(), offered.end(), *challenge) == offered.end()) {
        logger().w(QStringLiteral("[Onboarding] Challenge %1 is not one of use case %2").arg(name, useCaseName()));
        return;
    }
    specificChallenge_ = challenge;
    PendingOnboardingStorage::saveAnswer(PendingOnboardingStorage::kChallengeKey, name);
    emit changed();
    advanceTo(kResidencyStep, "challenge");
}

void OnboardingFlowController::handleSystemBack(int step) {
    // Counts from the `step` passed in, not from currentStep_: 3 leads to 2 and 1 leads to 0,
    // while 0 and below are refused. The answers stay as they are and no funnel event is sent.
    if (step <= 0) {
        logger().w(QStringLiteral("[Onboarding] Cannot go back from step %1").arg(step));
        return;
    }
    setCurrentStep(step - 1);
    PendingOnboardingStorage::saveCurrentStep(step - 1);
}

void OnboardingFlowController::selectDataResidency(DataProtectionRegion region) {
    setSelectedDataRegion(region);
    PendingOnboardingStorage::saveDataRegion(region);
    advanceTo(kSignupStep, "data_residency");
    AppNavigator &navigator = AppNavigator::instance();
    // Without this check, answering again while the sign-up screen is already current would push a
    // second one on top of it.
    if (navigator.currentRoute() != QLatin1String(AppNavigator::kSignupMethod))
        navigator.push(QString::fromLatin1(AppNavigator::kSignupMethod));
}

void OnboardingFlowController::selectDataResidencyNamed(const QString &region) {
    if (const std::optional<DataProtectionRegion> parsed = dataProtectionRegionFromName(region)) selectDataResidency(*parsed);
    else logger().w(QStringLiteral("[Onboarding] Unknown data region: ") + region);
}

QCoro::Task<bool> OnboardingFlowController::storeUseCaseAnswers(QString uid, PrimaryUseCase useCase, SpecificChallenge challenge) {
    // Each answer gets its own number: the answers' wait is bounded, not their writes, so the
    // writes of an answer given up on may still be under way when the screen takes the next one.
    static quint64 newestAnswer = 0;
    // Say answer 1 is still writing the profile when answer 2 starts: newestAnswer becomes 2, the
    // test 1 == 2 fails, and answer 1 returns false before it writes its record. The counter is
    // static, so it covers calls for different accounts as well.
    const quint64 answer = ++newestAnswer;
    const AccountGuard::Ticket account = AccountGuard::instance().capture();
    // Captures by value, so the check compares against the state at the start of the call, while
    // newestAnswer, being static, is read afresh each time.
    const auto current = [answer, account, uid] {
        return answer == newestAnswer && account.stillCurrent() && stillSignedIn(uid);
    };
    if (!current()) co_return false;
    // Without a repository the profile write is skipped, but the call still doesn't report
    // success: writeOnboardingRecord then throws.
    if (QPointer<UserRepository> users = account_screen_services::users()) {
        firebase::Map fields{{QStringLiteral("preferredMeetingType"), preferredSessionType(useCase, challenge)}};
        QCoro::Task<void> writing = users->updateUserDocument(uid, std::move(fields));
        co_await std::move(writing);
        // A newer answer writes its own record; this one must not land over it.
        if (!current()) co_return false;
    }
    // The repository is looked up again here, as the one used above may be gone after the
    // co_await.
    QCoro::Task<void> recording = writeOnboardingRecord(account_screen_services::users(), uid, useCase, challenge);
    co_await std::move(recording);
    // Gives false even though the record was written if a newer answer or another account took
    // over during that write.
    co_return current();
}

QCoro::Task<void> OnboardingFlowController::onAccountCreated(QString uid) {
    // `self` turns null if the flow is destroyed while this coroutine is suspended, and `run`
    // remembers which start of the flow it belongs to; current() needs both.
    QPointer<OnboardingFlowController> self(this);
    const int run = run_;
    // Still this flow's and this account's: otherwise the account was left and what is kept now
    // (pending answers, the flow's state) belongs to whoever came next.
    const auto current = [&] { return self && self->run_ == run && stillSignedIn(uid); };
    // However it ends, the flow is over: nothing of it is lent to a later sign-up.
    struct EndFlow {
        QPointer<OnboardingFlowController> flow;
        int run;
        // A destructor covers each co_return below as well as an exception. The run check keeps it
        // from emptying a flow that was started over meanwhile.
        ~EndFlow() {
            if (flow && flow->run_ == run) flow->finish();
        }
    } endFlow{self, run};
    QCoro::Task<bool> enabling = account_screen_services::feedbackNotifications().enableNotifications();
    if (co_await std::move(enabling) && !current()) co_return;
    // The answers given before the account existed go to its profile; the flow's own answers
    // first, those kept from an earlier start of the flow otherwise.
    auto &store = PreferencesStore::instance();
    firebase::Map answers;
    for (const auto &[key, field] : kAnswerFields)
        if (const auto value = store.getString(QString::fromLatin1(key)); value && !value->isEmpty())
            answers.set(QString::fromLatin1(field), firebase::Value(*value));
    // The name in memory is used only when no stored one was found. The use case and challenge
    // below go the other way round: memory first, then storage.
    if (!firstName_.isEmpty() && !answers.contains(QStringLiteral("name"))) answers.set(QStringLiteral("name"), firebase::Value(firstName_));
    std::optional<PrimaryUseCase> useCase = primaryUseCase_;
    std::optional<SpecificChallenge> challenge = specificChallenge_;
    if (!useCase) useCase = primaryUseCaseFromName(pendingAnswer(PendingOnboardingStorage::kUseCaseKey).value_or(QString()));
    if (!challenge) challenge = specificChallengeFromName(pendingAnswer(PendingOnboardingStorage::kChallengeKey).value_or(QString()));
    // One of the two may come from memory and the other from storage, so they need not belong
    // together. A challenge the use case doesn't offer is dropped, and then neither the session
    // type nor the onboarding record is written.
    if (useCase && challenge) {
        const auto offered = specificChallengesForUseCase(*useCase);
        if (std::find(offered.begin(), offered.end(), *challenge) == offered.end()) challenge.reset();
    }
    const bool answered = useCase && challenge;
    if (answered) answers.set(QStringLiteral("preferredMeetingType"), preferredSessionType(*useCase, *challenge));
    // Turns false when a profile or record write fails; the pending answers are then kept.
    bool synced = true;
    if (QPointer<UserRepository> users = account_screen_services::users(); users && !answers.isEmpty()) {
        try {
            // A new account's start-up skips the profile check: a profile not written yet is
            // created here with the answers, as the profile check would have created it.
            QCoro::Task<firebase::DocumentSnapshot> reading = users->getUserDocument(uid);
            const bool exists = (co_await std::move(reading)).exists();
            // Both can change during the read: the repository may be destroyed, and the user may
            // have signed out or started over.
            if (!users || !current()) co_return;
            // An update is needed in two cases: the profile was there at the read, or the create
            // below found that one had appeared since. After a successful create the answers are
            // already in the document.
            bool update = exists;
            if (!exists) {
                // Created only while still missing: a profile written meanwhile (another device, a
                // second start) keeps its fields and gets the answers as an update.
                const firebase::DocumentReference ref = users->accountDatabase().database().doc(QStringLiteral("users/") + uid);
                try {
                    QCoro::Task<void> creating = ref.create(newProfile(uid, answers));
                    co_await std::move(creating);
                } catch (const firebase::FirestoreException &e) {
                    // Any other error goes to the outer catch, which marks the answers as not
                    // synced.
                    if (e.code() != QLatin1String("already-exists")) throw;
                    update = true;
                }
                if (!users || !current()) co_return;
            }
            if (update) {
                QCoro::Task<void> writing = users->updateUserDocument(uid, answers);
                co_await std::move(writing);
            }
        } catch (const std::exception &e) {
            // The failure isn't passed on: the user has an account by now, so the flow still ends
            // and leads to the next screen.
            synced = false;
            logger().w(QStringLiteral("[Onboarding] Could not sync the onboarding answers; the account's next start asks for what it lacks"), e);
        }
        if (!current()) co_return;
    }
    // The record marks onboarding as completed and start-up reads it to decide whether to ask
    // again, so it is written only after the profile step succeeded. Written earlier, it could
    // stop the questions while the answers were missing from the profile.
    if (synced && answered) {
        try {
            QCoro::Task<void> recording = writeOnboardingRecord(account_screen_services::users(), uid, *useCase, *challenge);
            co_await std::move(recording);
        } catch (const std::exception &e) {
            synced = false;
            logger().w(QStringLiteral("[Onboarding] Could not store the onboarding record; the profile keeps the answers"), e);
        }
        if (!current()) co_return;
    }
    // After a failed write the pending answers stay in storage, although finish() still empties
    // the flow in memory.
    if (synced) PendingOnboardingStorage::clear();
    finish();
    QCoro::Task<bool> offering = ContextCreationFlowController::maybeStartContextCreation();
    // The flow has ended, so only the account matters now: the uid is checked instead of
    // current(), which would also fail if the flow object were gone.
    if (co_await std::move(offering) || !stillSignedIn(uid)) co_return;
    const std::optional<bool> choiceMade = account_screen_services::cloudSyncChoiceMade();
    // The choice has three states: false, not made yet, opens the opt-in screen; true goes to the
    // dashboard, and so does an absent value, where it isn't known whether to ask.
    const bool askSync = choiceMade && !*choiceMade;
    AppNavigator::instance().replaceAll(QString::fromLatin1(askSync ? AppNavigator::kCloudSyncOptIn : AppNavigator::kDashboard));
}

OnboardingFlowController *OnboardingFlowController::personalFlow() {
    auto *flow = account_screen_services::onboardingFlow();
    return flow && !flow->orgMember() ? flow : nullptr;
}

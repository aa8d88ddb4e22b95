// Creating an account with an e-mail address: the form's checks, its busy state and the failures
// the repository reports, against the cloud fake on loopback in virtual time; and the whole way
// from the welcome choice's "Get started" through the method and e-mail screens to the account.
#include "shell/shell_services.h"
#include "features/accounts/sign_up_controller.h"
#include "features/cloud/account_cloud.h"

#include "account_screens_fixture.h"
#include "shell/app_frame.h"
#include "shell/app_root.h"
#include "runtime/service_registry.h"
#include "runtime/preferences_store.h"
#include "features/cloud/firestore_service.h"
#include "features/accounts/signup_method_model.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/accounts/app_navigator.h"
#include "features/accounts/authentication_repository.h"
#include "features/accounts/accounts_qml.h"
#include "features/accounts/app_links_service.h"
#include "features/accounts/onboarding_flow_controller.h"
#include "features/accounts/pending_onboarding_storage.h"
#include "features/language/language_selection_model.h"
#include "core/prompts/onboarding_session_type_mapper.h"
#include "support/log_capture.h"
#include "ui/style/rozi_style.h"
#include "ui/theme/component_theme.h"
#include "ui/theme/theme_service.h"
#include "ui/theme/toast_service.h"
#include "features/accounts/user_repository.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrlQuery>
#include "features/accounts/account_screen_services.h"

using namespace std::chrono_literals;
using firebase::testing::CloudFixture;
using firebase::Map;
using firebase::Value;

namespace {

using namespace account_screens;
using EmailSignUp = AccountScreens;

TEST(SignUpForm, FieldsAreCheckedAsTheFormShowsThem) {
    struct Case {
        const char *email;
        const char *expected;
    };
    const Case emails[] = {
        {"", "Please enter your email"},
        {"   ", "Please enter your email"},
        {"ann", "Please enter a valid email"},
        {"ann@", "Please enter a valid email"},
        {"@example.com", "Please enter a valid email"},
        {"ann@example", "Please enter a valid email"},
        {"ann@@example.com", "Please enter a valid email"},
        {"ann smith@example.com", "Please enter a valid email"},
        {"ann.@example.com", "Please enter a valid email"},
        {"ann@-example.com", "Please enter a valid email"},
        {"ann@example.com", ""},
        {"  ann.o'neil+work@mail.example.co.uk ", ""},
    };
    for (const Case &c : emails) EXPECT_EQ(SignUpController::validateEmail(c.email), c.expected) << '"' << c.email << '"';
    const Case passwords[] = {
        {"", "Please enter a password"},
        {"12345", "Password must be at least 6 characters long"},
        {"123456", ""},
        {"      ", ""},  // taken as typed: spaces count
    };
    for (const Case &c : passwords) EXPECT_EQ(SignUpController::validatePassword(c.email), c.expected) << '"' << c.email << '"';
}

// The account is named after the onboarding's first name, else the address's local part.
TEST(SignUpForm, TheDisplayNameIsTheOnboardingNameOrTheLocalPart) {
    EXPECT_EQ(SignUpController::displayNameFor(" ann.lee@example.com "), "ann.lee");
    auto *flow = account_screen_services::registerOnboardingFlow(std::make_unique<OnboardingFlowController>());
    EXPECT_EQ(SignUpController::displayNameFor("ann@example.com"), "ann") << "no name typed";
    flow->setFirstName("Eve");
    EXPECT_EQ(SignUpController::displayNameFor("ann@example.com"), "Eve");
    ServiceRegistry::instance().removeAll();
    // An organisation member's flow left from an earlier account lends the new one nothing.
    account_screen_services::registerOnboardingFlow(std::make_unique<OnboardingFlowController>(true, QStringLiteral("Member Mo")))->setFirstName("Mo");
    EXPECT_EQ(SignUpController::displayNameFor("ann@example.com"), "ann");
    ServiceRegistry::instance().removeAll();
}

// Invalid fields stop the form before the cloud; a valid one creates the named account once, busy
// until it ends, however often it is submitted meanwhile; a taken address gets the persistent
// toast whose "Sign In" opens the sign-in screen, and nothing else.
TEST_F(EmailSignUp, SubmitChecksCreatesOnceAndReportsATakenAddress) {
    cloud_.createUser("taken@example.com", kPassword);
    startRepository();
    settleOn("/WelcomeChoiceScreen");
    SignUpController form;
    struct Case {
        const char *name;
        QString email, password;
        QString emailError, passwordError;
        bool starts;
    };
    const Case invalid[] = {
        {"nothing typed", "", "", "Please enter your email", "Please enter a password", false},
        {"bad address", "ann@", kPassword, "Please enter a valid email", "", false},
        {"short password", "ann@example.com", "12345", "", "Password must be at least 6 characters long", false},
    };
    for (const Case &c : invalid) {
        SCOPED_TRACE(c.name);
        form.setEmail(c.email);
        form.setPassword(c.password);
        EXPECT_EQ(form.submit(), c.starts);
        EXPECT_EQ(form.emailError(), c.emailError);
        EXPECT_EQ(form.passwordError(), c.passwordError);
        EXPECT_FALSE(form.isLoading());
    }
    EXPECT_EQ(signUpRequests(), 0);

    form.setEmail("  new.user@example.com ");
    form.setPassword(kPassword);
    ASSERT_TRUE(form.submit());
    EXPECT_TRUE(form.emailError().isEmpty()) << "a valid submit clears the earlier errors";
    EXPECT_TRUE(form.passwordError().isEmpty());
    EXPECT_TRUE(form.isLoading());
    EXPECT_TRUE(form.busy());
    EXPECT_FALSE(form.submit()) << "a second press while creating does nothing";
    settle([&] { return !form.isLoading(); });
    EXPECT_EQ(signUpRequests(), 1);
    const std::optional<QString> uid = cloud_.uidForEmail("new.user@example.com");
    ASSERT_TRUE(uid);
    EXPECT_EQ(cloud_.displayNameOf(*uid), "new.user");
    EXPECT_EQ(app_->auth().currentUid(), *uid);
    EXPECT_TRUE(toasts().filter("Error").isEmpty()) << toasts().join("\n").toStdString();

    run(app_->auth().signOut());
    settleOn("/WelcomeChoiceScreen");
    ToastService::dismissAll();
    form.setEmail("taken@example.com");
    ASSERT_TRUE(form.submit());
    settle([&] { return !form.isLoading(); });
    EXPECT_EQ(toasts(), QStringList{"Couldn't create your account | An account already exists for this email. Sign in with that "
                                    "account or reset the password. [Sign In]"});
    ASSERT_EQ(ToastService::liveIds().size(), 1);
    ToastService::actionPressed(ToastService::liveIds().first());
    EXPECT_EQ(route(), "/SignInScreen");
    EXPECT_TRUE(app_->auth().currentUid().isEmpty());
}

// The sign-up method screen's header follows the use case chosen in onboarding, defaulting to
// the single line; its provider sign-in disables the cards until the attempt returns.
TEST_F(EmailSignUp, TheMethodScreenFollowsTheOnboardingAndItsProviderAttempt) {
    startRepository();
    settleOn("/WelcomeChoiceScreen");
    AppRoot root([]() -> QCoro::Task<void> { co_return; });
    installRoot(root);
    {
        std::unique_ptr<QObject> page;
        QQmlEngine engine;
        engine.addImportPath("qrc:/");
        QQmlComponent component(&engine, QUrl("qrc:/Rozi/SignupMethodScreen.qml"));
        page.reset(component.create());
        ASSERT_TRUE(page) << component.errorString().toStdString();
        QObject *model = page->property("model").value<QObject *>();
        ASSERT_TRUE(model);
        EXPECT_EQ(model->property("header").toString(), "Let's create your account");
        EXPECT_FALSE(model->property("busy").toBool());
        auto *apple = page->findChild<QObject *>("signupWithApple");
        auto *google = page->findChild<QObject *>("signupWithGoogle");
        ASSERT_TRUE(apple && google);
        // What the cards showed at each change of the screen's state.
        QStringList seen;
        QObject::connect(qobject_cast<SignupMethodModel *>(model), &SignupMethodModel::stateChanged, model, [&] {
            seen << QStringLiteral("%1 google:%2 apple:%3")
                        .arg(model->property("loadingMethod").toString(), google->property("isLoading").toBool() ? "spinner" : "-",
                             apple->property("enabled").toBool() ? "enabled" : "disabled");
        });
        QMetaObject::invokeMethod(model, "continueWithGoogle");
        settle([&] { return model->property("loadingMethod").toString().isEmpty(); });
        EXPECT_EQ(seen, (QStringList{"google google:spinner apple:disabled", " google:- apple:enabled"}));
        EXPECT_EQ(opened_.size(), 1) << "the browser sign-in was started";
    }
    auto *flow = account_screen_services::registerOnboardingFlow(std::make_unique<OnboardingFlowController>());
    struct Case {
        std::optional<PrimaryUseCase> useCase;
        const char *header;
    };
    const Case cases[] = {
        {std::nullopt, "Let's create your account"},
        {PrimaryUseCase::professional, "To help you excel at work,\nlet's create your account"},
        {PrimaryUseCase::learning, "To help you learn more effectively,\nlet's create your account"},
        {PrimaryUseCase::personal, "To support your personal goals,\nlet's create your account"},
        {PrimaryUseCase::content, "To help you create great content,\nlet's create your account"},
    };
    for (const Case &c : cases) {
        flow->setCurrentStep(0);
        flow->setPrimaryUseCase(c.useCase);
        QQmlEngine engine;
        engine.addImportPath("qrc:/");
        QQmlComponent component(&engine, QUrl("qrc:/Rozi/SignupMethodScreen.qml"));
        std::unique_ptr<QObject> page(component.create());
        ASSERT_TRUE(page);
        EXPECT_EQ(flow->currentStep(), OnboardingFlowController::kSignupStep) << "opening the screen is the flow's sign-up step";
        EXPECT_EQ(page->findChild<QObject *>("signupHeader")->property("text").toString(), c.header);
    }
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join("\n").toStdString();
}

using OnboardingFlow = AccountScreens;

// Each answer of the first-run flow is taken only from its own choices: a wrong one is refused
// with a warning and leaves the step; a right one is kept as a pending answer and moves the flow
// on, keeping the step; a new use case drops a challenge it does not offer; back keeps the step
// it reaches, and the first step cannot go further back.
TEST_F(OnboardingFlow, EachAnswerIsCheckedKeptAndMovesTheFlowOn) {
    OnboardingFlowController *flow = OnboardingFlowController::startPersonalFlow();
    ASSERT_EQ(flow, OnboardingFlowController::personalFlow());
    ASSERT_EQ(flow->currentStep(), OnboardingFlowController::kLanguageStep);
    using P = PendingOnboardingStorage;
    struct Case {
        const char *name;
        std::function<void()> act;
        int step;
        const char *key;
        QString kept;  // the pending answer under `key` afterwards (empty: none)
        QString warning;
    };
    const Case cases[] = {
        {"unknown app language", [&] { flow->selectRoziLanguage("xx"); }, 1, P::kLanguageKey, "", "Invalid Rozi language code: xx"},
        {"app language", [&] { flow->selectRoziLanguage("de"); }, 2, P::kLanguageKey, "de", ""},
        {"name, trimmed", [&] { flow->submitName("  Eve "); }, 3, P::kDisplayNameKey, "Eve", ""},
        {"unknown meeting language", [&] { flow->selectMeetingLanguage("qq"); }, 3, P::kMeetingLanguageKey, "",
         "Invalid meeting language code: qq"},
        {"meeting language", [&] { flow->selectMeetingLanguage("fr"); }, 4, P::kMeetingLanguageKey, "fr", ""},
        {"unknown use case", [&] { flow->selectUseCase("gaming"); }, 4, P::kUseCaseKey, "", "Unknown use case: gaming"},
        {"use case", [&] { flow->selectUseCase("personal"); }, 5, P::kUseCaseKey, "personal", ""},
        {"challenge of another use case", [&] { flow->selectChallenge("salesCalls"); }, 5, P::kChallengeKey, "",
         "Challenge salesCalls is not one of use case personal"},
        {"challenge", [&] { flow->selectChallenge("medical"); }, 6, P::kChallengeKey, "medical", ""},
        {"back from the region", [&] { flow->handleSystemBack(6); }, 5, P::kChallengeKey, "medical", ""},
        {"back from the challenge", [&] { flow->handleSystemBack(5); }, 4, P::kChallengeKey, "medical", ""},
        {"the same use case keeps its challenge", [&] { flow->selectUseCase("personal"); }, 5, P::kUseCaseKey, "personal", ""},
        {"region, then the sign-up step", [&] { flow->selectDataResidency(DataProtectionRegion::Eu); }, 7, P::kDataRegionKey, "eu", ""},
        {"back from the sign-up step", [&] { flow->handleSystemBack(7); }, 6, P::kDataRegionKey, "eu", ""},
        {"nothing before the first step", [&] { flow->handleSystemBack(0); }, 6, P::kDataRegionKey, "eu", "Cannot go back from step 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rozi::test::ScopedLogCapture logs;
        c.act();
        EXPECT_EQ(flow->currentStep(), c.step);
        EXPECT_EQ(prefs_->getInt(P::kCurrentStepKey).value_or(-1), c.step);
        EXPECT_EQ(prefs_->getString(c.key).value_or(QString()), c.kept);
        if (c.warning.isEmpty()) EXPECT_FALSE(logs->contains("[Onboarding]")) << logs->lines.join("\n").toStdString();
        else EXPECT_TRUE(logs->contains(c.warning)) << logs->lines.join("\n").toStdString();
    }
    EXPECT_EQ(route(), "/SignupMethodScreen") << "the region answer opened the sign-up method screen";
    EXPECT_EQ(flow->challengeName(), "medical");
    flow->selectUseCase("content");
    EXPECT_EQ(flow->challengeName(), "") << "a challenge the new use case does not offer is dropped";
    EXPECT_EQ(flow->suggestedMeetingLanguage(), "de") << "the meeting language that goes with the app language";
    // "Get started" again starts over with nothing kept.
    flow = OnboardingFlowController::startPersonalFlow();
    EXPECT_EQ(flow->currentStep(), 1);
    EXPECT_TRUE(flow->firstName().isEmpty() && flow->useCaseName().isEmpty() && !flow->selectedDataRegion());
    EXPECT_FALSE(prefs_->contains(P::kUseCaseKey));
}

// A returning user without the onboarding record is asked the two use-case questions: a pair that
// does not belong together stores nothing and the screen stays; the answers store the preferred
// session type and the complete record, the start-up leads on, and the next start goes straight
// to the dashboard.
TEST_F(OnboardingFlow, AReturningUsersUseCaseAnswersAreRecordedAndNotAskedAgain) {
    const QString email = "ret@example.com";
    const QString uid = cloud_.createUser(email, kPassword, Map{}, "Ray");
    cloud_.putDocument("(default)", "routing/" + uid, Map{{"region", Value("us")}});
    cloud_.putDocument("(default)", "users/" + uid, Map{{"email", Value(email)}, {"preferredLanguage", Value("en")}});
    run(app_->auth().signInWithEmailAndPassword(email, kPassword));
    startRepository();
    settleOn("/UseCaseSelectionScreen");
    EXPECT_EQ(AppNavigator::instance().currentArguments().value("mode").toString(), "returningUser");
    AccountsQml accounts;
    int failures = 0;
    QObject::connect(&accounts, &AccountsQml::useCaseAnswersFailed, [&] { ++failures; });
    accounts.completeUseCaseQuestions("professional", "medical");
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(cloud_.document("(default)", "users/" + uid + "/settings/onboarding"));
    EXPECT_EQ(route(), "/UseCaseSelectionScreen");

    accounts.completeUseCaseQuestions("professional", "salesCalls");
    settleOn("/CloudSyncOptInScreen");
    EXPECT_EQ(failures, 1);
    const auto record = cloud_.document("(default)", "users/" + uid + "/settings/onboarding");
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->value(u"completed").toBool());
    EXPECT_EQ(record->value(u"version").toString(), "2.0");
    EXPECT_EQ(record->value(u"primaryUseCase").toString(), "professional");
    EXPECT_EQ(record->value(u"specificChallenge").toString(), "salesCalls");
    EXPECT_FALSE(record->value(u"contextCreationOffered").toBool());
    EXPECT_EQ(cloud_.document("(default)", "users/" + uid)->value(u"preferredMeetingType").toString(), "sales_meeting");

    // The next start of the App: nothing is asked again.
    ServiceRegistry::instance().removeAll();
    ShellServicesHost::app().name(&ShellServices::users, account_screen_services::nameUsers(ServiceRegistry::instance().put(std::make_unique<UserRepository>(std::make_shared<AppAccountDatabase>(), std::make_shared<AppDataProtectionDetection>()))));
    RegionalFirestoreService::reset();
    FirestoreService::resetInstance();
    AppNavigator::instance().reset();
    AppNavigator::instance().setReady(true);
    cloud_.putDocument("(default)", "users/" + uid, Map{{"email", Value(email)}, {"preferredLanguage", Value("en")}});
    startRepository();
    settleOn("/");
}

// The returning user's answers wait for the server only so long: with the server not answering,
// the screen tells the user the answers were not stored and takes them again. A different second
// answer is the account's, however late the first one's writes land: the first stops before its
// record, and profile and record end with the second pair.
TEST_F(OnboardingFlow, AReturningUsersUseCaseAnswersNotTakenInTimeCanBeGivenAgain) {
    const QString email = "slow@example.com";
    const QString uid = cloud_.createUser(email, kPassword, Map{}, "Sam");
    cloud_.putDocument("(default)", "routing/" + uid, Map{{"region", Value("us")}});
    cloud_.putDocument("(default)", "users/" + uid, Map{{"email", Value(email)}, {"preferredLanguage", Value("en")}});
    run(app_->auth().signInWithEmailAndPassword(email, kPassword));
    startRepository();
    settleOn("/UseCaseSelectionScreen");
    AccountsQml accounts;
    int failures = 0;
    QObject::connect(&accounts, &AccountsQml::useCaseAnswersFailed, [&] { ++failures; });
    cloud_.recordRequests();
    // The server takes the first write only after four seconds (real time), while the App's own
    // clock passes the limit.
    cloud_.addFault({firebase::fake::Fault::Kind::Delay, "POST", ":commit", 0, {}, 4'000, 1});
    accounts.completeUseCaseQuestions("professional", "salesCalls");
    settle([&] { return !cloud_.requestsTo(":commit").empty(); });
    clock_->advance(AccountsQml::kUseCaseAnswersLimit - 1s);
    QCoreApplication::processEvents();
    EXPECT_EQ(failures, 0) << "still within the limit";
    clock_->advance(2s);
    settle([&] { return failures == 1; });
    EXPECT_EQ(route(), "/UseCaseSelectionScreen") << "the screen stays, to be answered again";

    // Answered again, differently, while the first write is still held.
    const auto profileType = [&] { return cloud_.document("(default)", "users/" + uid)->value(u"preferredMeetingType").toString(); };
    ASSERT_EQ(profileType(), "") << "the first write must still be held for this test to mean anything";
    accounts.completeUseCaseQuestions("learning", "coaching");
    settle([&] { return route() != "/UseCaseSelectionScreen"; });
    run(FirestoreService::instance().waitForPendingWrites());
    EXPECT_EQ(failures, 1);
    const auto record = cloud_.document("(default)", "users/" + uid + "/settings/onboarding");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->value(u"primaryUseCase").toString(), "learning");
    EXPECT_EQ(record->value(u"specificChallenge").toString(), "coaching");
    EXPECT_EQ(profileType(), "coaching_mentoring");
    int firstRecords = 0;
    for (const auto &request : cloud_.requestsTo(":commit"))
        if (request.body.contains("settings/onboarding") && request.body.contains("salesCalls")) ++firstRecords;
    EXPECT_EQ(firstRecords, 0) << "the given-up answer wrote its record after all";
}

// A first-run flow that was left (Back to the welcome choice, the sign-in screen opened from the
// method screen, an organisation member's flow outliving its sign-out) keeps its answers but no
// longer owns a browser sign-in: that one is plain, with its "Signed in successfully" toast.
TEST_F(OnboardingFlow, APlainBrowserSignInAfterTheFlowWasLeftShowsItsToast) {
    struct Case {
        const char *name;
        std::function<void(AccountsQml &)> leave;
        const char *route;  // where the browser sign-in starts
    };
    const Case cases[] = {
        {"back to the welcome choice",
         [](AccountsQml &accounts) {
             accounts.startOnboarding();
             OnboardingFlowController *flow = OnboardingFlowController::personalFlow();
             flow->selectRoziLanguage("de");
             flow->submitName("Ida");
             accounts.leaveOnboarding();
         },
         "/WelcomeChoiceScreen"},
        {"sign-in from the method screen",
         [](AccountsQml &accounts) {
             accounts.startOnboarding();
             OnboardingFlowController *flow = OnboardingFlowController::personalFlow();
             flow->selectRoziLanguage("de");
             flow->submitName("Ida");
             flow->selectMeetingLanguage("de");
             flow->selectUseCase("learning");
             flow->selectChallenge("coaching");
             flow->selectDataResidency(DataProtectionRegion::Us);
             accounts.openSignIn();
         },
         "/SignInScreen"},
        {"a member's flow after its sign-out",
         [](AccountsQml &) {
             auto *flow = account_screen_services::onboardingFlow();
             if (!flow) flow = account_screen_services::registerOnboardingFlow(std::make_unique<OnboardingFlowController>());
             flow->restartForOrgMember("Mo");
             flow->selectRoziLanguage("de");
         },
         "/WelcomeChoiceScreen"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString email = QString(c.name).replace(' ', '.').remove('\'') + "@example.com";
        const QString uid = cloud_.createUser(email, kPassword, Map{}, "Ida");
        cloud_.putDocument("(default)", "routing/" + uid, Map{{"region", Value("us")}});
        cloud_.putDocument("(default)", "users/" + uid, Map{{"email", Value(email)}, {"preferredLanguage", Value("en")}});
        cloud_.putDocument("(default)", "users/" + uid + "/settings/onboarding", Map{{"completed", Value(true)}});
        AuthenticationRepository &repo = startRepository();
        settleOn("/WelcomeChoiceScreen");
        AccountsQml accounts;
        c.leave(accounts);
        ASSERT_EQ(route(), c.route);
        ASSERT_FALSE(ServiceRegistry::instance().find<OnboardingFlowController>()->chosenLanguage().isEmpty())
            << "the left flow keeps its answers";
        opened_.clear();
        ToastService::dismissAll();
        run(repo.googleSignIn());
        ASSERT_EQ(opened_.size(), 1);
        const QString state = QUrlQuery(opened_.first()).queryItemValue("state");
        AppLinksService links{externalSessionActions()};
        links.handleAppLink(QUrl("davezuv://auth?provider=google&id_token=" + cloud_.makeProviderIdToken("google:" + email, email) +
                                 "&state=" + state),
                            AppLinksService::LinkSource::Stream);
        settle([&] { return toasts().contains("Success | Signed in successfully"); });
        EXPECT_TRUE(toasts().contains("Success | Signed in successfully")) << toasts().join("\n").toStdString();
        EXPECT_FALSE(app_->auth().currentUid().isEmpty());
        run(repo.logOut());
        ServiceRegistry::instance().removeAll();
        ShellServicesHost::app().name(&ShellServices::users, account_screen_services::nameUsers(ServiceRegistry::instance().put(std::make_unique<UserRepository>(std::make_shared<AppAccountDatabase>(), std::make_shared<AppDataProtectionDetection>()))));
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        AppNavigator::instance().reset();
        AppNavigator::instance().setReady(true);
    }
}

// A sign-up whose answers or onboarding record the cloud refuses still leads on, and the log says
// what the account's next start then does: it asks for what the profile lacks (here the app
// language), or, with the answers on the profile, asks nothing.
TEST_F(OnboardingFlow, ASignUpWhoseWritesWereRefusedLeadsOnAndTheNextStartAsksWhatIsMissing) {
    struct Case {
        const char *name;
        QString refusedDocument;  // the commit naming this document is refused
        QString logged;
        QString nextStart;
    };
    const Case cases[] = {
        {"answers", "", "Could not sync the onboarding answers; the account's next start asks for what it lacks",
         "/RoziLanguageSelectionScreen"},
        {"record", "/settings/onboarding", "Could not store the onboarding record; the profile keeps the answers", "/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString email = QString(c.name) + "@example.com";
        const QString uid = cloud_.createUser(email, kPassword);
        const QByteArray refused = ("users/" + uid + c.refusedDocument + "\"").toUtf8();
        bool refusedOnce = false;
        cloud_.setRequestObserver([&](const firebase::fake::RecordedRequest &r) {
            if (refusedOnce || !r.path.endsWith(":commit") || !r.body.contains(refused)) return;
            refusedOnce = true;
            cloud_.addFault({firebase::fake::Fault::Kind::Status, "POST", ":commit", 403,
                             R"({"error":{"code":403,"message":"Missing or insufficient permissions.","status":"PERMISSION_DENIED"}})", 0, 1});
        });
        startRepository();
        settleOn("/WelcomeChoiceScreen");
        auto *flow = OnboardingFlowController::startPersonalFlow();
        flow->selectRoziLanguage("de");
        flow->submitName("Rae");
        flow->selectMeetingLanguage("de");
        flow->selectUseCase("professional");
        flow->selectChallenge("salesCalls");
        flow->selectDataResidency(DataProtectionRegion::Us);
        ASSERT_EQ(route(), "/SignupMethodScreen");
        {
            rozi::test::ScopedLogCapture logs;
            run(app_->auth().signInWithEmailAndPassword(email, kPassword));
            settle([&] { return route() == "/" || route() == "/CloudSyncOptInScreen"; });
            EXPECT_TRUE(refusedOnce);
            EXPECT_TRUE(logs->contains(c.logged)) << logs->lines.join("\n").toStdString();
        }
        cloud_.setRequestObserver({});
        EXPECT_FALSE(cloud_.document("(default)", "users/" + uid + "/settings/onboarding"));

        // The next start of the App, still signed in.
        ServiceRegistry::instance().removeAll();
        ShellServicesHost::app().name(&ShellServices::users, account_screen_services::nameUsers(ServiceRegistry::instance().put(std::make_unique<UserRepository>(std::make_shared<AppAccountDatabase>(), std::make_shared<AppDataProtectionDetection>()))));
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        AppNavigator::instance().reset();
        AppNavigator::instance().setReady(true);
        startRepository();
        settleOn(c.nextStart);
        run(app_->auth().signOut());
        ServiceRegistry::instance().removeAll();
        ShellServicesHost::app().name(&ShellServices::users, account_screen_services::nameUsers(ServiceRegistry::instance().put(std::make_unique<UserRepository>(std::make_shared<AppAccountDatabase>(), std::make_shared<AppDataProtectionDetection>()))));
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        AppNavigator::instance().reset();
        AppNavigator::instance().setReady(true);
    }
}

// A browser sign-in that ends while the first-run questions are back at the region step (Back
// from the sign-up method screen): the start-up's language screen stores the choice for the
// account and leads on, not into the left flow.
TEST_F(OnboardingFlow, TheStartUpsLanguageChoiceIsTheAccountsWhileAFlowIsLeftAtAQuestion) {
    auto *flow = OnboardingFlowController::startPersonalFlow();
    flow->selectRoziLanguage("fr");
    flow->submitName("Eve");
    flow->selectMeetingLanguage("en");
    flow->selectUseCase("learning");
    flow->selectChallenge("coaching");
    ASSERT_EQ(flow->currentStep(), OnboardingFlowController::kResidencyStep);
    const QString uid = cloud_.createUser("ann@example.com", kPassword, {}, "Ann");
    cloud_.putDocument("(default)", "routing/" + uid, Map{{"region", Value("us")}});
    cloud_.putDocument("(default)", "users/" + uid, Map{{"email", Value("ann@example.com")}, {"name", Value("Ann")}});
    run(app_->auth().signInWithEmailAndPassword("ann@example.com", kPassword));
    startRepository();
    settleOn("/RoziLanguageSelectionScreen");
    run(LanguageSelectionModel::appEnvironment().select("app", "de"));
    settle([&] { return route() != "/RoziLanguageSelectionScreen"; });
    EXPECT_NE(route(), "/RoziLanguageSelectionScreen") << "the choice leads on";
    const auto profile = cloud_.document("(default)", "users/" + uid);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->value(u"preferredLanguage").toString(), "de");
    EXPECT_EQ(flow->chosenLanguage(), "fr") << "the left flow's answer stays its own";
}

// Every challenge offered is one of its use case's four and maps to a session type of its own:
// none falls back to the default (which would mean the offer and the mapping disagree).
TEST(OnboardingChallenges, EachUseCaseOffersFourThatAllMapToASessionType) {
    for (const PrimaryUseCase useCase : {PrimaryUseCase::professional, PrimaryUseCase::learning, PrimaryUseCase::personal,
                                          PrimaryUseCase::content}) {
        SCOPED_TRACE(primaryUseCaseName(useCase).toStdString());
        QSet<SpecificChallenge> seen;
        for (const SpecificChallenge challenge : specificChallengesForUseCase(useCase)) {
            seen.insert(challenge);
            rozi::test::ScopedLogCapture logs;
            const QString type = OnboardingSessionTypeMapper::getSessionType(primaryUseCaseName(useCase), specificChallengeName(challenge));
            EXPECT_FALSE(logs->contains("No session type mapping")) << specificChallengeName(challenge).toStdString();
            EXPECT_FALSE(type.isEmpty());
        }
        EXPECT_EQ(seen.size(), 4);
    }
}

// From the welcome choice to the account: "Get started" opens the first-run questions, each
// answered on its screen (the name typed, Return to go on); back from the sign-up method screen is
// the region step again; then the e-mail card, the typed fields (first submitted empty), Return.
// The account exists at the fake with the onboarding name, its profile holds the answers and the
// session type they map to, its onboarding record is complete, and the dashboard shows.
TEST_F(EmailSignUp, GetStartedLeadsThroughTheQuestionsToTheAccountAndItsOnboardingRecord) {
    // Start-up registers the services afresh, as the App's initialisation does.
    AuthenticationRepository *repo = nullptr;
    AppRoot root([&]() -> QCoro::Task<void> {
        ShellServicesHost::app().name(&ShellServices::users, account_screen_services::nameUsers(ServiceRegistry::instance().put(std::make_unique<UserRepository>(std::make_shared<AppAccountDatabase>(), std::make_shared<AppDataProtectionDetection>()))));
        repo = &startRepository();
        co_return;
    });
    QQmlApplicationEngine engine;
    QQuickWindow *window = showWelcome(engine, root, repo);
    ASSERT_TRUE(window);
    ASSERT_TRUE(repo);
    ASSERT_FALSE(repo->initialNavigationInFlight());
    const auto top = [&] { return topPage(window); };
    const auto topIs = [&](const char *name) { return topBecomes(window, name); };
    const auto item = [&](const char *name) -> QQuickItem * {
        QQuickItem *found = nullptr;
        settle([&] { return (found = findItem(top(), name)) != nullptr; });
        return found;
    };
    ASSERT_TRUE(topIs("welcomeChoiceScreen"));
    QMetaObject::invokeMethod(top()->findChild<QObject *>("welcomeGetStarted"), "clicked");
    ASSERT_TRUE(topIs("onboardingFlowScreen"));
    EXPECT_EQ(route(), "/OnBoardingPage");
    OnboardingFlowController *flow = OnboardingFlowController::personalFlow();
    ASSERT_TRUE(flow);
    const auto typeText = [&](const QString &text) {
        for (const QChar ch : text) QTest::keyClick(window, ch.toLatin1());
    };

    QQuickItem *german = item("languageCard-de");
    ASSERT_TRUE(german);
    QMetaObject::invokeMethod(german, "chosen", Q_ARG(QString, "de"));
    settle([&] { return flow->currentStep() == OnboardingFlowController::kNameStep; });
    QQuickItem *nameField = item("onboardingNameField");
    ASSERT_TRUE(nameField);
    auto *input = nameField->property("inputItem").value<QQuickItem *>();
    ASSERT_TRUE(input);
    input->forceActiveFocus();
    typeText("Eve");
    QTest::keyClick(window, Qt::Key_Return);
    settle([&] { return flow->currentStep() == OnboardingFlowController::kMeetingLanguageStep; });
    EXPECT_EQ(flow->firstName(), "Eve");
    QQuickItem *heading = item("languageScreenLeadIn");
    ASSERT_TRUE(heading);
    EXPECT_TRUE(heading->property("text").toString().contains("Eve")) << "the meeting step greets the user by name";
    QQuickItem *meetingLanguage = item("languageCard-de");
    ASSERT_TRUE(meetingLanguage);
    QMetaObject::invokeMethod(meetingLanguage, "chosen", Q_ARG(QString, "de"));
    settle([&] { return flow->currentStep() == OnboardingFlowController::kUseCaseStep; });
    QQuickItem *learning = item("useCase-learning");
    ASSERT_TRUE(learning);
    QMetaObject::invokeMethod(learning, "clicked");
    settle([&] { return flow->currentStep() == OnboardingFlowController::kChallengeStep; });
    // The challenge screen offers the four of the chosen use case.
    QQuickItem *coaching = item("challenge-coaching");
    ASSERT_TRUE(coaching);
    EXPECT_FALSE(findItem(top(), "challenge-salesCalls"));
    QMetaObject::invokeMethod(coaching, "clicked");
    settle([&] { return flow->currentStep() == OnboardingFlowController::kResidencyStep; });

    const auto chooseRegion = [&] {
        QQuickItem *residency = item("dataResidencySelectionScreen");
        ASSERT_TRUE(residency);
        QObject *model = residency->property("model").value<QObject *>();
        ASSERT_TRUE(model);
        settle([&] { return !model->property("detecting").toBool(); });
        QMetaObject::invokeMethod(model, "select", Q_ARG(QString, "eu"));
        QQuickItem *continueButton = item("data-residency-continue-button");
        ASSERT_TRUE(continueButton);
        QMetaObject::invokeMethod(continueButton, "clicked");
        ASSERT_TRUE(topIs("signupMethodScreen"));
    };
    chooseRegion();
    EXPECT_EQ(route(), "/SignupMethodScreen");
    EXPECT_EQ(flow->currentStep(), OnboardingFlowController::kSignupStep);
    EXPECT_EQ(top()->findChild<QObject *>("signupHeader")->property("text").toString(),
              "To help you learn more effectively,\nlet's create your account");
    // Back from the sign-up method step: the region step, kept as the pending step.
    QQuickItem *back = item("onboardingBack");
    ASSERT_TRUE(back);
    QMetaObject::invokeMethod(back, "clicked");
    ASSERT_TRUE(topIs("onboardingFlowScreen"));
    EXPECT_EQ(route(), "/OnBoardingPage");
    EXPECT_EQ(flow->currentStep(), OnboardingFlowController::kResidencyStep);
    EXPECT_EQ(prefs_->getInt(PendingOnboardingStorage::kCurrentStepKey).value_or(-1), 6);
    chooseRegion();

    QMetaObject::invokeMethod(top()->findChild<QObject *>("signupWithEmail"), "clicked");
    ASSERT_TRUE(topIs("emailSignupScreen"));
    QQuickItem *page = top();
    QObject *emailField = page->findChild<QObject *>("signupEmail");
    QObject *passwordField = page->findChild<QObject *>("signupPassword");
    QObject *submit = page->findChild<QObject *>("signupSubmit");
    ASSERT_TRUE(emailField && passwordField && submit);

    QMetaObject::invokeMethod(submit, "clicked");
    EXPECT_EQ(emailField->property("errorText").toString(), "Please enter your email");
    EXPECT_EQ(passwordField->property("errorText").toString(), "Please enter a password");

    const auto typeInto = [&](QObject *field, const QString &text) {
        auto *fieldInput = field->property("inputItem").value<QQuickItem *>();
        ASSERT_TRUE(fieldInput);
        fieldInput->forceActiveFocus();
        typeText(text);
        EXPECT_EQ(fieldInput->property("text").toString(), text);
    };
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join("\n").toStdString();
    typeInto(emailField, "eve@example.com");
    typeInto(passwordField, kPassword);
    QTest::keyClick(window, Qt::Key_Return);  // Return in the password field submits
    EXPECT_FALSE(submit->property("enabled").toBool()) << "busy while the account is created";
    settleOn("/");
    const std::optional<QString> uid = cloud_.uidForEmail("eve@example.com");
    ASSERT_TRUE(uid);
    EXPECT_EQ(signUpRequests(), 1);
    settle([&] { return cloud_.displayNameOf(*uid) == "Eve"; });
    const auto profile = cloud_.document("rozi-eu", "users/" + *uid);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->value(u"name").toString(), "Eve");
    EXPECT_EQ(profile->value(u"preferredLanguage").toString(), "de");
    EXPECT_EQ(profile->value(u"preferredMeetingLanguage").toString(), "de");
    EXPECT_EQ(profile->value(u"preferredMeetingType").toString(), "coaching_mentoring");
    const auto record = cloud_.document("rozi-eu", "users/" + *uid + "/settings/onboarding");
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->value(u"completed").toBool());
    EXPECT_EQ(record->value(u"version").toString(), "2.0");
    EXPECT_EQ(record->value(u"primaryUseCase").toString(), "learning");
    EXPECT_EQ(record->value(u"specificChallenge").toString(), "coaching");
    EXPECT_TRUE(record->contains(u"completedAt"));
    ASSERT_TRUE(record->contains(u"contextCreationOffered"));
    EXPECT_FALSE(record->value(u"contextCreationOffered").toBool());
    EXPECT_FALSE(prefs_->contains(PendingOnboardingStorage::kUseCaseKey)) << "the kept answers went to the account";
    EXPECT_TRUE(flow->firstName().isEmpty()) << "nothing of the flow is lent to a later sign-up";
}

// Pictures go to ROZI_SCREENSHOT_DIR when it is set.
void picture(QQuickWindow *window, const QString &name) {
    const QByteArray out = qgetenv("ROZI_SCREENSHOT_DIR");
    if (out.isEmpty()) return;
    QTest::qWait(600);  // the frame's fade-in, for the picture only
    QDir().mkpath(QString::fromLocal8Bit(out));
    window->grabWindow().save(QString::fromLocal8Bit(out) + u'/' + name + QStringLiteral(".png"));
}

// A returning user without the onboarding record, in the App's window, in either theme: the start-up
// shows the use-case question (the four use cases), then that use case's four challenges with Back;
// a challenge stores both answers and leads on, and the screens load without a QML warning.
class ReturningUserScreen : public AccountScreens, public ::testing::WithParamInterface<bool> {};

TEST_P(ReturningUserScreen, AsksBothQuestionsAndLeadsOnOnceTheyAreStored) {
    // For pictures, the App's own control style, as the shipped window has it (it can be set only
    // before any QML of the process loads, so a whole-binary run keeps the default one).
    static const bool styled = !qEnvironmentVariableIsEmpty("ROZI_SCREENSHOT_DIR") && (RoziStyle::apply(), true);
    (void)styled;
    const bool dark = GetParam();
    const QString email = "back@example.com";
    const QString uid = cloud_.createUser(email, kPassword, Map{}, "Rhea");
    cloud_.putDocument("(default)", "routing/" + uid, Map{{"region", Value("us")}});
    cloud_.putDocument("(default)", "users/" + uid, Map{{"email", Value(email)}, {"preferredLanguage", Value("en")}});
    run(app_->auth().signInWithEmailAndPassword(email, kPassword));
    ThemeService *theme = ServiceRegistry::instance().put(std::make_unique<ThemeService>());
    run(theme->updateThemeMode(dark ? ThemeMode::Dark : ThemeMode::Light));
    AppRoot root([this]() -> QCoro::Task<void> {
        ShellServicesHost::app().name(&ShellServices::users, account_screen_services::nameUsers(ServiceRegistry::instance().put(std::make_unique<UserRepository>(std::make_shared<AppAccountDatabase>(), std::make_shared<AppDataProtectionDetection>()))));
        startRepository();
        co_return;
    });
    installRoot(root);
    QQmlApplicationEngine engine;
    engine.addImportPath("qrc:/");
    engine.load(QUrl("qrc:/Rozi/Root/Main.qml"));
    ASSERT_FALSE(engine.rootObjects().isEmpty());
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    ASSERT_TRUE(window);
    window->resize(1100, 800);
    // The controls' theme is one per process and may still follow an earlier test's theme service.
    ComponentTheme::instance()->setDark(dark);
    struct LightAgain {
        ~LightAgain() { ComponentTheme::instance()->setDark(false); }
    } lightAgain;
    root.start();
    for (int step = 0; step < 200 && !(topPage(window) && topPage(window)->objectName() == "useCaseSelectionScreen"); ++step) {
        clock_->advance(std::chrono::milliseconds(50));
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(topBecomes(window, "useCaseSelectionScreen")) << route().toStdString();
    QQuickItem *screen = topPage(window);
    const auto shown = [&](const char *name) {
        QQuickItem *item = findItem(screen, name);
        return item && item->isVisible();
    };
    const auto press = [&](const char *name) {
        QQuickItem *item = findItem(screen, name);
        ASSERT_TRUE(item) << name;
        QMetaObject::invokeMethod(item, "clicked");
    };
    for (const char *useCase : {"useCase-professional", "useCase-learning", "useCase-personal", "useCase-content"})
        EXPECT_TRUE(shown(useCase)) << useCase;
    EXPECT_FALSE(shown("useCaseBack")) << "the use case must be answered";
    picture(window, dark ? "returning-use-case-dark" : "returning-use-case-light");

    press("useCase-professional");
    settle([&] { return shown("challenge-salesCalls"); });
    EXPECT_TRUE(shown("useCaseBack"));
    EXPECT_FALSE(findItem(screen, "challenge-coaching")) << "only the chosen use case's challenges";
    picture(window, dark ? "returning-challenge-dark" : "returning-challenge-light");
    press("useCaseBack");
    settle([&] { return shown("useCase-learning"); });
    press("useCase-learning");
    settle([&] { return shown("challenge-coaching"); });
    press("challenge-coaching");
    settle([&] { return route() != "/UseCaseSelectionScreen"; });
    const auto record = cloud_.document("(default)", "users/" + uid + "/settings/onboarding");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->value(u"primaryUseCase").toString(), "learning");
    EXPECT_EQ(record->value(u"specificChallenge").toString(), "coaching");
    EXPECT_EQ(cloud_.document("(default)", "users/" + uid)->value(u"preferredMeetingType").toString(), "coaching_mentoring");
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(OnboardingFlow, ReturningUserScreen, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "dark" : "light"); });

// The method screen's other ways (sign-in, the e-mail form) left again with their Back: the route
// is the method screen's once more, so a Google sign-up finished in the browser completes the
// sign-up as an e-mail one does (the answers and the onboarding record on the account, then on),
// led on by the flow rather than by the plain sign-in with its toast.
TEST_F(EmailSignUp, ABrowserSignUpAfterLeavingTheOtherWaysWithBackCompletesTheQuestions) {
    AuthenticationRepository *repo = nullptr;
    AppRoot root([&]() -> QCoro::Task<void> {
        ShellServicesHost::app().name(&ShellServices::users, account_screen_services::nameUsers(ServiceRegistry::instance().put(std::make_unique<UserRepository>(std::make_shared<AppAccountDatabase>(), std::make_shared<AppDataProtectionDetection>()))));
        repo = &startRepository();
        co_return;
    });
    QQmlApplicationEngine engine;
    QQuickWindow *window = showWelcome(engine, root, repo);
    ASSERT_TRUE(window && repo);
    const auto top = [&] { return topPage(window); };
    const auto press = [&](const char *name) {
        QObject *found = nullptr;
        settle([&] { return top() && (found = findItem(top(), name)) != nullptr; });
        ASSERT_TRUE(found) << name;
        QMetaObject::invokeMethod(found, "clicked");
    };
    QMetaObject::invokeMethod(top()->findChild<QObject *>("welcomeGetStarted"), "clicked");
    ASSERT_TRUE(topBecomes(window, "onboardingFlowScreen"));
    OnboardingFlowController *flow = OnboardingFlowController::personalFlow();
    ASSERT_TRUE(flow);
    flow->selectRoziLanguage("de");
    flow->submitName("Gil");
    flow->selectMeetingLanguage("de");
    flow->selectUseCase("learning");
    flow->selectChallenge("coaching");
    flow->selectDataResidency(DataProtectionRegion::Eu);
    ASSERT_TRUE(topBecomes(window, "signupMethodScreen"));

    struct Way {
        const char *open;
        const char *page;
        const char *route;
        const char *back;
    };
    const Way ways[] = {
        {"signupMethodSignIn", "signInScreen", "/SignInScreen", "signInBack"},
        {"signupWithEmail", "emailSignupScreen", "/EmailSignupScreen", "emailSignupBack"},
    };
    for (const Way &w : ways) {
        SCOPED_TRACE(w.page);
        press(w.open);
        ASSERT_TRUE(topBecomes(window, w.page));
        EXPECT_EQ(route(), w.route);
        press(w.back);
        ASSERT_TRUE(topBecomes(window, "signupMethodScreen"));
        EXPECT_EQ(route(), "/SignupMethodScreen");
        EXPECT_EQ(flow->currentStep(), OnboardingFlowController::kSignupStep) << "the questions stay answered";
    }

    rozi::test::ScopedLogCapture logs;
    press("signupWithGoogle");
    settle([&] { return !opened_.isEmpty(); });
    ASSERT_EQ(opened_.size(), 1);
    const QString state = opened_.first().toString().section("state=", 1).section('&', 0, 0);
    AppLinksService links{externalSessionActions()};
    links.handleAppLink(QUrl("davezuv://auth?provider=google&id_token=" + cloud_.makeProviderIdToken("google:gil", "gil@example.com") +
                             "&state=" + state),
                        AppLinksService::LinkSource::Stream);
    settleOn("/");
    EXPECT_TRUE(logs->contains("Signing in with custom token (skipNavigation: true)"));
    EXPECT_TRUE(logs->contains("User is in new onboarding flow - delegating to OnboardingFlowController"));
    EXPECT_TRUE(logs->contains("[Onboarding] Context creation not offered")) << "the sign-up asks whether the get-to-know-you chat applies";
    const std::optional<QString> uid = cloud_.uidForEmail("gil@example.com");
    ASSERT_TRUE(uid);
    const auto record = cloud_.document("rozi-eu", "users/" + *uid + "/settings/onboarding");
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->value(u"completed").toBool());
    EXPECT_EQ(record->value(u"primaryUseCase").toString(), "learning");
    EXPECT_EQ(record->value(u"specificChallenge").toString(), "coaching");
    const auto profile = cloud_.document("rozi-eu", "users/" + *uid);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->value(u"name").toString(), "Gil");
    EXPECT_EQ(profile->value(u"preferredMeetingType").toString(), "coaching_mentoring");
    settle([&] { return cloud_.displayNameOf(*uid) == "Gil"; });
    EXPECT_FALSE(toasts().contains("Success | Signed in successfully")) << toasts().join("\n").toStdString();
}

}  // namespace

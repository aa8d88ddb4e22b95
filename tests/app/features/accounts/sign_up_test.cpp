// Creating an account with an e-mail address: the form's checks, its busy state and the failures
// the repository reports, against the cloud fake on loopback in virtual time; and the whole way
// from the welcome choice's "Get started" through the method and e-mail screens to the account.
#include "features/accounts/sign_up_controller.h"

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
#include "features/accounts/onboarding_flow_controller.h"
#include "ui/theme/toast_service.h"
#include "features/accounts/user_repository.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace std::chrono_literals;
using firebase::testing::CloudFixture;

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
    auto *flow = ServiceRegistry::instance().put(std::make_unique<OnboardingFlowController>());
    EXPECT_EQ(SignUpController::displayNameFor("ann@example.com"), "ann") << "no name typed";
    flow->setFirstName("Eve");
    EXPECT_EQ(SignUpController::displayNameFor("ann@example.com"), "Eve");
    ServiceRegistry::instance().removeAll();
    // An organisation member's flow left from an earlier account lends the new one nothing.
    ServiceRegistry::instance().put(std::make_unique<OnboardingFlowController>(true, QStringLiteral("Member Mo")))->setFirstName("Mo");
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
    auto *flow = ServiceRegistry::instance().put(std::make_unique<OnboardingFlowController>());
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

// From the welcome choice to the account: "Get started", the e-mail card, the typed fields (first
// submitted empty), Return; the account exists at the fake with the onboarding name and the
// start-up's choice takes over (the new account is asked for its region).
TEST_F(EmailSignUp, GetStartedLeadsThroughTheScreensToTheAccount) {
    // Start-up registers the services afresh, as the App's initialisation does.
    AuthenticationRepository *repo = nullptr;
    AppRoot root([&]() -> QCoro::Task<void> {
        ServiceRegistry::instance().put(std::make_unique<UserRepository>());
        ServiceRegistry::instance().put(std::make_unique<OnboardingFlowController>())->setFirstName("Eve");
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
    ASSERT_TRUE(topIs("welcomeChoiceScreen"));
    QMetaObject::invokeMethod(top()->findChild<QObject *>("welcomeGetStarted"), "clicked");
    ASSERT_TRUE(topIs("signupMethodScreen"));
    EXPECT_EQ(route(), "/SignupMethodScreen");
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
        auto *input = field->property("inputItem").value<QQuickItem *>();
        ASSERT_TRUE(input);
        input->forceActiveFocus();
        for (const QChar ch : text) QTest::keyClick(window, ch.toLatin1());
        EXPECT_EQ(input->property("text").toString(), text);
    };
    typeInto(emailField, "eve@example.com");
    typeInto(passwordField, kPassword);
    QTest::keyClick(window, Qt::Key_Return);  // Return in the password field submits
    EXPECT_FALSE(submit->property("enabled").toBool()) << "busy while the account is created";
    settleOn("/SignupRegionSelection");
    const std::optional<QString> uid = cloud_.uidForEmail("eve@example.com");
    ASSERT_TRUE(uid);
    EXPECT_EQ(signUpRequests(), 1);
    // The naming goes on beside the region choice; the account is named after the onboarding.
    settle([&] { return cloud_.displayNameOf(*uid) == "Eve"; });
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join("\n").toStdString();
}

}  // namespace

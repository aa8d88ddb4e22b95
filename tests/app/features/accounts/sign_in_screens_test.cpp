// Signing in to an existing account and asking for a password reset: the screens' checks on
// submit, their busy states, the address remembered after an attempt, one browser sign-in per
// press, and the way from the welcome choice through the sign-in and forgotten-password screens,
// against the cloud fake on loopback in virtual time.
#include "features/accounts/forgot_password_model.h"
#include "features/cloud/account_cloud.h"
#include "features/accounts/sign_in_model.h"

#include "account_screens_fixture.h"
#include "firebase/rest_codec.h"
#include "support/log_capture.h"
#include "support/scripted_secure_storage.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrlQuery>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include "features/accounts/account_screen_services.h"

using namespace std::chrono_literals;

namespace {

using namespace account_screens;

class SignInScreens : public AccountScreens {
protected:
    // The e-mail and password of each sign-in request the identity service received.
    QStringList signInRequests() const {
        QStringList out;
        for (const auto &request : cloud_.requestsTo("accounts:signInWithPassword")) {
            const auto body = firebase::rest::parse(request.body);
            if (body && body->is_object())
                out << QString::fromStdString(body->value("email", std::string())) + " / " +
                           QString::fromStdString(body->value("password", std::string()));
        }
        return out;
    }
};

// Nothing reaches the service until both fields pass (an empty password is the only password
// rule at sign-in); the address goes trimmed and the password as typed; a failed attempt still
// remembers the address, and the next opening of the screen shows it.
TEST_F(SignInScreens, SubmitChecksTheFieldsAndRemembersTheAddressAfterEveryAttempt) {
    cloud_.createUser("ann@example.com", kPassword);
    startRepository();
    settleOn("/WelcomeChoiceScreen");
    SignInModel model;
    model.start();
    EXPECT_TRUE(model.lastSignedInEmail().isEmpty());
    struct Case {
        const char *name;
        QString email, password;
        QString emailError, passwordError;
    };
    const Case invalid[] = {
        {"nothing typed", "", "", "Please enter your email", "Please enter a password"},
        {"bad address", "ann@", kPassword, "Please enter a valid email", ""},
        {"no password", "ann@example.com", "", "", "Please enter a password"},
    };
    for (const Case &c : invalid) {
        SCOPED_TRACE(c.name);
        model.setEmail(c.email);
        model.setPassword(c.password);
        EXPECT_FALSE(model.signIn());
        EXPECT_EQ(model.emailError(), c.emailError);
        EXPECT_EQ(model.passwordError(), c.passwordError);
        EXPECT_FALSE(model.busy());
    }
    EXPECT_TRUE(signInRequests().isEmpty());

    model.setEmail("  ann@example.com ");
    model.setPassword(" wrong ");
    ASSERT_TRUE(model.signIn());
    EXPECT_TRUE(model.emailError().isEmpty() && model.passwordError().isEmpty());
    EXPECT_TRUE(model.busy());
    EXPECT_TRUE(model.loginSpinner());
    EXPECT_FALSE(model.signIn()) << "a second press while signing in does nothing";
    settle([&] { return !model.signingIn(); });
    EXPECT_EQ(signInRequests(), QStringList{"ann@example.com /  wrong "});
    EXPECT_EQ(toasts(), QStringList{"Error logging in | Please check your email and password."});
    EXPECT_TRUE(app_->auth().currentUid().isEmpty());
    EXPECT_EQ(prefs_->getString(AuthenticationRepository::kLastSignedInEmailKey), "ann@example.com");
    SignInModel reopened;
    reopened.start();
    EXPECT_EQ(reopened.lastSignedInEmail(), "ann@example.com");
    EXPECT_EQ(reopened.email(), "  ann@example.com ") << "the shared form keeps what was typed";

    reopened.setPassword(kPassword);
    ASSERT_TRUE(reopened.signIn());
    settle([&] { return !app_->auth().currentUid().isEmpty(); });
}

// While a provider sign-in starts, everything that signs in is disabled and only its own button
// spins; the links stay usable. Presses meanwhile start nothing: one browser sign-in per press.
TEST_F(SignInScreens, AProviderSignInRunsOnceAndDisablesTheOtherWays) {
    startRepository();
    settleOn("/WelcomeChoiceScreen");
    // The sign-in's state is kept in the keychain first; held open, the attempt stays running.
    ScriptedSecureStorage keychain;
    SecureStorage::setInstance(&keychain);
    AppRoot root([]() -> QCoro::Task<void> { co_return; });
    installRoot(root);
    {
        QQmlEngine engine;
        engine.addImportPath("qrc:/");
        QQmlComponent component(&engine, QUrl("qrc:/Rozi/SignInScreen.qml"));
        std::unique_ptr<QObject> page(component.create());
        ASSERT_TRUE(page) << component.errorString().toStdString();
        auto *model = qobject_cast<SignInModel *>(page->property("model").value<QObject *>());
        ASSERT_TRUE(model);
        QObject *google = page->findChild<QObject *>("signInWithGoogle");
        QObject *apple = page->findChild<QObject *>("signInWithApple");
        QObject *login = page->findChild<QObject *>("signInLogin");
        QObject *email = page->findChild<QObject *>("signInEmail");
        QObject *forgot = page->findChild<QObject *>("signInForgotPassword");
        QObject *signUp = page->findChild<QObject *>("signInSignUp");
        ASSERT_TRUE(google && apple && login && email && forgot && signUp);
        EXPECT_TRUE(apple->property("visible").toBool()) << "this build is the desktop platform";
        const auto state = [&] {
            const auto on = [](QObject *o, const char *property) { return o->property(property).toBool() ? "1" : "0"; };
            return QStringLiteral("google spin:%1 on:%2 | apple spin:%3 on:%4 | login:%5 email:%6 | links:%7%8")
                .arg(on(google, "isLoading"), on(google, "enabled"), on(apple, "isLoading"), on(apple, "enabled"),
                     on(login, "enabled"), on(email, "fieldEnabled"), on(forgot, "enabled"), on(signUp, "enabled"));
        };
        EXPECT_EQ(state(), "google spin:0 on:1 | apple spin:0 on:1 | login:1 email:1 | links:11");
        keychain.holdWrites();
        QMetaObject::invokeMethod(google, "clicked");
        QMetaObject::invokeMethod(google, "clicked");
        model->continueWithGoogle();
        model->continueWithApple();
        EXPECT_EQ(model->loadingProvider(), "google");
        EXPECT_EQ(state(), "google spin:1 on:0 | apple spin:0 on:0 | login:0 email:0 | links:11");
        EXPECT_EQ(keychain.heldWrites(), 1) << "one browser sign-in started";
        keychain.release();
        settle([&] { return model->loadingProvider().isEmpty(); });
        EXPECT_EQ(opened_.size(), 1);
        EXPECT_TRUE(opened_.value(0).path().endsWith("/google-auth")) << opened_.value(0).toString().toStdString();
        EXPECT_EQ(state(), "google spin:0 on:1 | apple spin:0 on:1 | login:1 email:1 | links:11");
    }
    SecureStorage::setInstance(&keychain_);
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join("\n").toStdString();
}

// A browser sign-in whose page no browser takes leaves the form usable and says so, with the page
// to copy (the development cloud's secret in it, so that it works), on both screens that start
// one; the log names only where the page is. The next press that opens clears it.
TEST_F(SignInScreens, ABrowserThatDoesNotOpenShowsThePageToCopy) {
    struct Case {
        const char *screen;
        const char *google;
        const char *notice;
    };
    for (const Case &c : {Case{"SignInScreen.qml", "signInWithGoogle", "signInBrowserLink"},
                          Case{"SignupMethodScreen.qml", "signupWithGoogle", "signupBrowserLink"}}) {
        SCOPED_TRACE(c.screen);
        rozi::test::ScopedLogCapture logs;
        AuthenticationRepository &repo = startRepository();
        repo.setEndpoints({cloud_.origin().toString(), cloud_.origin().toString() + "/exchangeTokenForCustomToken", "dev-s3cret+/"});
        settleOn("/WelcomeChoiceScreen");
        AppRoot root([]() -> QCoro::Task<void> { co_return; });
        installRoot(root);
        opened_.clear();
        browserOpens_ = false;
        QQmlEngine engine;
        engine.addImportPath("qrc:/");
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Rozi/") + c.screen));
        std::unique_ptr<QObject> page(component.create());
        ASSERT_TRUE(page) << component.errorString().toStdString();
        QObject *model = page->property("model").value<QObject *>();
        QObject *google = page->findChild<QObject *>(c.google);
        QObject *notice = page->findChild<QObject *>(c.notice);
        ASSERT_TRUE(model && google && notice);
        EXPECT_FALSE(notice->property("visible").toBool());

        QMetaObject::invokeMethod(google, "clicked");
        settle([&] { return !model->property("browserLink").toString().isEmpty(); });
        ASSERT_EQ(opened_.size(), 1);
        const QString link = model->property("browserLink").toString();
        EXPECT_EQ(link, opened_.first().toString(QUrl::FullyEncoded));
        EXPECT_EQ(QUrlQuery(QUrl(link)).queryItemValue("secret", QUrl::FullyDecoded), "dev-s3cret+/");
        EXPECT_FALSE(model->property("busy").toBool());
        EXPECT_TRUE(google->property("enabled").toBool());
        EXPECT_TRUE(notice->property("visible").toBool());
        QObject *text = notice->findChild<QObject *>("browserLinkText");
        ASSERT_TRUE(text);
        EXPECT_EQ(text->property("text").toString(), link);
        EXPECT_EQ(text->property("textFormat").toInt(), int(Qt::PlainText));

        QObject *copy = notice->findChild<QObject *>("browserLinkCopy");
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->property("text").toString(), "Copy Link");
        QMetaObject::invokeMethod(copy, "clicked");
        EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
        EXPECT_EQ(copy->property("text").toString(), "Link Copied");

        QString logged = logs->lines.join('\n');
        for (const auto &b : logs->breadcrumbs) logged += '\n' + b.message;
        EXPECT_TRUE(logged.contains("Could not launch URL"));
        EXPECT_FALSE(logged.contains("dev-s3cret")) << logged.toStdString();
        EXPECT_FALSE(logged.contains(QUrl::toPercentEncoding("dev-s3cret+/"))) << logged.toStdString();

        browserOpens_ = true;
        QMetaObject::invokeMethod(google, "clicked");
        settle([&] { return opened_.size() == 2 && !model->property("busy").toBool(); });
        EXPECT_TRUE(model->property("browserLink").toString().isEmpty());
        EXPECT_FALSE(notice->property("visible").toBool());
        ServiceRegistry::instance().removeAll();
    }
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join("\n").toStdString();
}

// The contrast (WCAG 2) of two opaque colours.
double contrastOf(const QColor &a, const QColor &b) {
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double l1 = luminance(a), l2 = luminance(b);
    return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

// The filled button a new user presses first on each account screen draws its label at 4.5:1 or
// more against its fill (white on the bright accent was 2.5:1).
TEST_F(SignInScreens, TheFilledButtonsOfTheAccountScreensKeepTheirLabelsReadable) {
    startRepository();
    settleOn("/WelcomeChoiceScreen");
    AppRoot root([]() -> QCoro::Task<void> { co_return; });
    installRoot(root);
    const struct {
        const char *screen;
        const char *button;
    } cases[] = {
        {"SignInScreen.qml", "signInLogin"},
        {"EmailSignupScreen.qml", "signupSubmit"},
        {"ForgotPasswordScreen.qml", "forgotPasswordSend"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.screen);
        QQmlEngine engine;
        engine.addImportPath("qrc:/");
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Rozi/") + c.screen));
        std::unique_ptr<QObject> page(component.create());
        ASSERT_TRUE(page) << component.errorString().toStdString();
        auto *button = page->findChild<QQuickItem *>(c.button);
        ASSERT_TRUE(button);
        auto *fill = button->property("background").value<QQuickItem *>();
        auto *content = button->property("contentItem").value<QQuickItem *>();
        ASSERT_TRUE(fill && content);
        QQuickItem *label = nullptr;
        for (QQuickItem *child : content->childItems())
            if (child->inherits("QQuickText") && child->property("text").toString() == button->property("text").toString())
                label = child;
        ASSERT_TRUE(label);
        const QColor under = fill->property("color").value<QColor>();
        EXPECT_GE(contrastOf(label->property("color").value<QColor>(), under), 4.5) << under.name().toStdString();
    }
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join("\n").toStdString();
}

// The reset e-mail goes out only for a valid address, trimmed; a failure keeps the screen with its
// error toast and the button usable again; a success asks the screen to go back.
TEST_F(SignInScreens, TheForgottenPasswordScreenSendsOnlyAValidAddress) {
    cloud_.createUser("ann@example.com", kPassword);
    startRepository();
    settleOn("/WelcomeChoiceScreen");
    ForgotPasswordModel model;
    QSignalSpy sent(&model, &ForgotPasswordModel::sent);
    EXPECT_FALSE(model.submit());
    EXPECT_EQ(model.emailError(), "Please enter your email");
    model.setEmail("ann@example");
    EXPECT_FALSE(model.submit());
    EXPECT_EQ(model.emailError(), "Please enter a valid email");
    EXPECT_TRUE(cloud_.requestsTo("accounts:sendOobCode").empty());

    model.setEmail(" ann@example.com ");
    cloud_.setUnavailable(true);
    ASSERT_TRUE(model.submit());
    EXPECT_TRUE(model.emailError().isEmpty());
    EXPECT_TRUE(model.sending());
    EXPECT_FALSE(model.submit()) << "one e-mail at a time";
    settle([&] { return !model.sending(); });
    EXPECT_EQ(toasts(), QStringList{"Error | Failed to send password reset email. Please try again."});
    EXPECT_EQ(sent.count(), 0);

    cloud_.setUnavailable(false);
    ToastService::dismissAll();
    ASSERT_TRUE(model.submit());
    settle([&] { return sent.count() == 1; });
    EXPECT_FALSE(model.sending());
    EXPECT_EQ(cloud_.passwordResetEmails(), QStringList{"ann@example.com"});
    EXPECT_EQ(toasts(), QStringList{"Success | If an account exists for that email, a password reset link has been sent."});
}

// The screens in the App: the welcome choice leads to the sign-in screen, its link to the
// forgotten-password screen, which goes back once the e-mail went out; "Sign Up" starts over on
// the welcome choice. A window under 700 pixels high gets the compact layout.
TEST_F(SignInScreens, TheWelcomeChoiceLeadsToSignInAndTheForgottenPassword) {
    cloud_.createUser("ann@example.com", kPassword);
    AuthenticationRepository *repo = nullptr;
    AppRoot root([&]() -> QCoro::Task<void> {
        account_screen_services::nameUsers(ServiceRegistry::instance().put(std::make_unique<UserRepository>(std::make_shared<AppAccountDatabase>(), std::make_shared<AppDataProtectionDetection>())));
        repo = &startRepository();
        co_return;
    });
    QQmlApplicationEngine engine;
    QQuickWindow *window = showWelcome(engine, root, repo);
    ASSERT_TRUE(window);
    ASSERT_TRUE(repo);
    const auto top = [&] { return topPage(window); };
    const auto topIs = [&](const char *name) { return topBecomes(window, name); };
    const auto click = [&](const char *name) {
        QObject *control = top() ? top()->findChild<QObject *>(name) : nullptr;
        ASSERT_TRUE(control) << name;
        QMetaObject::invokeMethod(control, "clicked");
    };
    ASSERT_TRUE(topIs("welcomeChoiceScreen"));
    click("welcomeSignIn");
    ASSERT_TRUE(topIs("signInScreen"));
    EXPECT_EQ(route(), "/SignInScreen");
    struct Layout {
        int height;
        bool compact;
    };
    for (const Layout layout : {Layout{650, true}, Layout{700, false}}) {
        window->resize(900, layout.height);
        settle([&] { return int(top()->height()) > 0 && top()->property("compact").toBool() == layout.compact; });
        EXPECT_EQ(top()->property("compact").toBool(), layout.compact) << layout.height;
    }
    click("signInForgotPassword");
    ASSERT_TRUE(topIs("forgotPasswordScreen"));
    QObject *field = top()->findChild<QObject *>("forgotPasswordEmail");
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->property("text").toString().isEmpty()) << "its own field, empty at first";
    auto *input = field->property("inputItem").value<QQuickItem *>();
    ASSERT_TRUE(input);
    input->forceActiveFocus();
    for (const char ch : std::string("ann@example.com")) QTest::keyClick(window, ch);
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(topIs("signInScreen")) << "back once the e-mail went out";
    EXPECT_EQ(cloud_.passwordResetEmails(), QStringList{"ann@example.com"});
    click("signInSignUp");
    ASSERT_TRUE(topIs("welcomeChoiceScreen"));
    EXPECT_EQ(route(), "/WelcomeChoiceScreen");
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join("\n").toStdString();
}

}  // namespace

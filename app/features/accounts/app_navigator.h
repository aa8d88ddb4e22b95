#pragma once

#include <QObject>
#include <QString>
#include <QList>
#include <QVariantMap>

#include <functional>

#include <qcoro/qcorotask.h>

#include "core/config/data_protection_region.h"

// The window's navigation stack as the account start-up sees it: a first screen replaces the whole
// stack under a route name ("/WelcomeChoiceScreen", "/", …). The QML frame follows
// `stackReplaced` and reports whether its stack view can take a route. One per process; main
// thread only.
class AppNavigator : public QObject {
    Q_OBJECT
public:
    using RegionAction = std::function<QCoro::Task<void>(DataProtectionRegion)>;

    // Route names of the first screens.
    static constexpr const char *kWelcome = "/WelcomeChoiceScreen";
    static constexpr const char *kDashboard = "/";
    static constexpr const char *kOnboarding = "/OnBoardingPage";
    static constexpr const char *kResidency = "/DataResidencySelection";
    static constexpr const char *kSignupRegion = "/SignupRegionSelection";
    static constexpr const char *kConnectivityError = "/ConnectivityErrorScreen";
    static constexpr const char *kCloudSyncOptIn = "/CloudSyncOptInScreen";
    static constexpr const char *kUseCase = "/UseCaseSelectionScreen";
    static constexpr const char *kLanguage = "/RoziLanguageSelectionScreen";
    static constexpr const char *kShareLink = "/ShareLinkRouteScreen";
    static constexpr const char *kOmiAuth = "/omi/auth";
    // Pages pushed over the welcome choice.
    static constexpr const char *kSignupMethod = "/SignupMethodScreen";
    static constexpr const char *kEmailSignup = "/EmailSignupScreen";
    static constexpr const char *kSignIn = "/SignInScreen";
    static constexpr const char *kForgotPassword = "/ForgotPasswordScreen";

    static AppNavigator &instance();

    // The QML document of a route; empty for a route this build does not know.
    static QString documentFor(const QString &route);

    bool isReady() const { return ready_; }
    void setReady(bool ready);
    // Polls up to 120 times 16 ms (Clock time) for the stack view, then looks once more.
    QCoro::Task<bool> waitForNavigatorReady();

    const QString &currentRoute() const { return route_; }
    const QVariantMap &currentArguments() const { return arguments_; }

    // Replaces the whole stack with `route`. `retry` is what a retry button of that screen runs,
    // `regionChosen` what a region choice of that screen runs (both may be empty).
    void replaceAll(const QString &route, QVariantMap arguments = {}, std::function<void()> retry = {},
                    RegionAction regionChosen = {});
    // Pushes a named route over the current one (a dialog-like page); the current route becomes it.
    void push(const QString &route, QVariantMap arguments = {});

    // The stack view holds `depth` pages: pages popped off it (by any page's Back) leave the
    // stack here too, and the route becomes that of the page shown again.
    void followDepth(int depth);

    // The current screen's retry button.
    void retry();
    // The current screen's region choice; nullptr-safe: without an action nothing happens.
    RegionAction regionAction() const { return regionChosen_; }

    // Back to the state of a new process (tests).
    void reset();

signals:
    void stackReplaced(const QString &route, const QString &document, const QVariantMap &arguments);
    void pushed(const QString &route, const QString &document, const QVariantMap &arguments);
    void routeChanged();

private:
    struct Page {
        QString route;
        QVariantMap arguments;
    };
    void showTop();

    bool ready_ = false;
    // The routes of the pages on the stack, the current one last.
    QList<Page> pages_;
    QString route_;
    QVariantMap arguments_;
    std::function<void()> retry_;
    RegionAction regionChosen_;
};

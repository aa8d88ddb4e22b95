/*
 * Keeps a list of pages, the last being the visible one, and copies that page's route and
 * arguments into two fields through showTop. replaceAll and push announce a document for the QML
 * frame to load. followDepth works the other way round: the frame has already popped its pages, so
 * only routeChanged goes out. The retry and region actions belong to the latest replacement of the
 * stack and stay in force through pushes and pops.
 */
#include "features/accounts/app_navigator.h"

#include "runtime/clock.h"
#include "runtime/signal_wait.h"
#include "runtime/logger.h"

#include <QHash>
#include <QPointer>

AppNavigator &AppNavigator::instance() {
    static AppNavigator navigator;
    return navigator;
}

QString AppNavigator::documentFor(const QString &route) {
    // Both region routes share one document, so the document alone does not tell which route is
    // shown.
    static const QHash<QString, QString> documents{
        {QString::fromLatin1(kWelcome), QStringLiteral("qrc:/Rozi/WelcomeChoiceScreen.qml")},
        {QString::fromLatin1(kOnboarding), QStringLiteral("qrc:/Rozi/OnboardingFlowScreen.qml")},
        {QString::fromLatin1(kDashboard), QStringLiteral("qrc:/Rozi/AdaptiveDashboard.qml")},
        {QString::fromLatin1(kResidency), QStringLiteral("qrc:/Rozi/DataResidencySelectionScreen.qml")},
        {QString::fromLatin1(kSignupRegion), QStringLiteral("qrc:/Rozi/DataResidencySelectionScreen.qml")},
        {QString::fromLatin1(kConnectivityError), QStringLiteral("qrc:/Rozi/ConnectivityErrorScreen.qml")},
        {QString::fromLatin1(kCloudSyncOptIn), QStringLiteral("qrc:/Rozi/CloudSyncOptInScreen.qml")},
        {QString::fromLatin1(kUseCase), QStringLiteral("qrc:/Rozi/UseCaseSelectionScreen.qml")},
        {QString::fromLatin1(kLanguage), QStringLiteral("qrc:/Rozi/RoziLanguageSelectionScreen.qml")},
        {QStringLiteral("/SessionDetailsOverlay"), QStringLiteral("qrc:/Rozi/SessionDetailsRouteScreen.qml")},
        {QString::fromLatin1(kShareLink), QStringLiteral("qrc:/Rozi/ShareLinkRouteScreen.qml")},
        {QString::fromLatin1(kOmiAuth), QStringLiteral("qrc:/Rozi/RouteStandInScreen.qml")},
        {QString::fromLatin1(kSignupMethod), QStringLiteral("qrc:/Rozi/SignupMethodScreen.qml")},
        {QString::fromLatin1(kEmailSignup), QStringLiteral("qrc:/Rozi/EmailSignupScreen.qml")},
        {QString::fromLatin1(kSignIn), QStringLiteral("qrc:/Rozi/SignInScreen.qml")},
        {QString::fromLatin1(kForgotPassword), QStringLiteral("qrc:/Rozi/ForgotPasswordScreen.qml")},
    };
    // An unknown route gives an empty string, and replaceAll and push still emit their signals
    // with it.
    return documents.value(route);
}

void AppNavigator::setReady(bool ready) { ready_ = ready; }

QCoro::Task<bool> AppNavigator::waitForNavigatorReady() {
    QPointer self(this);
    for (int i = 0; i < 120; ++i) {
        if (ready_) co_return true;
        co_await sleepWhileAlive(this, std::chrono::milliseconds(16));
        if (!self) co_return false;  // the navigator went (at process exit); nothing to navigate
    }
    // The last sleep ends after the loop's final check, so a ready flag set during it is seen only
    // here.
    if (ready_) co_return true;
    logger().w("waitForNavigatorReady: navigator not ready after 1920ms; caller should skip initial navigation.");
    co_return false;
}

void AppNavigator::replaceAll(const QString &route, QVariantMap arguments, std::function<void()> retry,
                              RegionAction regionChosen) {
    // Pages, route and both actions are in place before the signals go out, so a slot that reads
    // them finds the new screen's.
    pages_ = {Page{route, std::move(arguments)}};
    showTop();
    retry_ = std::move(retry);
    regionChosen_ = std::move(regionChosen);
    emit stackReplaced(route_, documentFor(route_), arguments_);
    emit routeChanged();
}

void AppNavigator::push(const QString &route, QVariantMap arguments) {
    pages_.append(Page{route, std::move(arguments)});
    showTop();
    emit pushed(route_, documentFor(route_), arguments_);
    emit routeChanged();
}

void AppNavigator::followDepth(int depth) {
    // A deeper stack is a push on its way (or a page this navigator did not push); the bottom
    // page only goes with a replacement of the whole stack.
    if (depth < 1 || depth >= pages_.size()) return;
    // With three pages and a depth of 1, the upper two go and the bottom page becomes current
    // again.
    pages_.resize(depth);
    showTop();
    emit routeChanged();
}

void AppNavigator::showTop() {
    // The list must not be empty here; followDepth therefore refuses a depth below 1.
    route_ = pages_.constLast().route;
    arguments_ = pages_.constLast().arguments;
}

void AppNavigator::retry() {
    // Runs a copy, because the action may call replaceAll, which overwrites retry_ while it is
    // still executing.
    if (auto action = retry_) action();
}

void AppNavigator::reset() {
    ready_ = false;
    pages_.clear();
    route_.clear();
    arguments_.clear();
    retry_ = {};
    regionChosen_ = {};
}

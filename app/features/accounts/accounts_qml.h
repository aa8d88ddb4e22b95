#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <chrono>

class QQmlEngine;
class QJSEngine;

// The account screens as QML sees them: the navigation stack the first-screen choice replaces
// (the frame follows stackReplaced/pushed and reports when its stack view can take a route), the
// welcome screen's two ways on, and the hand-over of the residency and cloud-sync screens.
class AccountsQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Accounts)
    QML_SINGLETON
    Q_PROPERTY(bool routing READ routing NOTIFY routingChanged)
    Q_PROPERTY(QString currentRoute READ currentRoute NOTIFY routeChanged)
    Q_PROPERTY(QString currentDocument READ currentDocument NOTIFY routeChanged)
    Q_PROPERTY(QVariantMap currentArguments READ currentArguments NOTIFY routeChanged)
    // The registered account settings controller (null before start-up registered it).
    Q_PROPERTY(QObject *accountSettings READ accountSettings NOTIFY routingChanged)
    Q_PROPERTY(QString signedInUid READ signedInUid NOTIFY routeChanged)
    // The running first-run flow of a new user (null when none runs).
    Q_PROPERTY(QObject *onboarding READ onboarding NOTIFY routingChanged)
public:
    // How long a returning user's use-case answers wait for the server to take them (offline
    // they would wait for the connection).
    static constexpr std::chrono::seconds kUseCaseAnswersLimit{15};

    explicit AccountsQml(QObject *parent = nullptr);
    static AccountsQml *create(QQmlEngine *, QJSEngine *);

    // Whether the account start-up chooses the screens (the authentication repository is registered).
    bool routing() const;
    QString currentRoute() const;
    QString currentDocument() const;
    QVariantMap currentArguments() const;
    QObject *accountSettings() const;
    QString signedInUid() const;

    Q_INVOKABLE void setNavigatorReady(bool ready);
    Q_INVOKABLE void retry();
    // The connection-help article of the connectivity error screen, in the screen's locale.
    Q_INVOKABLE void openConnectionHelp();
    // Leads on from a first screen that is still a stand-in to the screen the start-up would
    // choose next, so a new account is never stuck there.
    Q_INVOKABLE void continueFromStandIn();
    // A page became the stack's top: the residency screen gets the region action and starts its
    // detection, the cloud-sync screen's saved choice leads on to the next screen.
    Q_INVOKABLE void pageShown(QObject *page);
    // The window's stack view now holds `depth` pages (a page was popped or pushed).
    Q_INVOKABLE void stackDepthChanged(int depth);
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void signOutAllDevices();
    QObject *onboarding() const;
    // The welcome choice's "Get started": the first-run questions on top, from the app language.
    Q_INVOKABLE void startOnboarding();
    // Back from the first-run questions' first step: the welcome choice again.
    Q_INVOKABLE void leaveOnboarding();
    // An onboarding screen was shown (once per visit): the funnel's step, not yet completed.
    Q_INVOKABLE void onboardingStepShown(const QString &step, const QString &flow);
    // The four challenges offered for a use case ("professional" …), by name.
    Q_INVOKABLE QStringList challengesFor(const QString &useCase) const;
    // A returning user's answers to the use-case questions: stored for the signed-in account, then
    // on to the screen the start-up would choose next. A failed write, or one not taken within
    // kUseCaseAnswersLimit, emits useCaseAnswersFailed and the screen stays, to be answered again.
    Q_INVOKABLE void completeUseCaseQuestions(const QString &useCase, const QString &challenge);
    // The welcome choice's "I already have an account": the sign-in screen on top.
    Q_INVOKABLE void openSignIn();
    // The agreement text's links, in the browser.
    Q_INVOKABLE void openTermsOfUse();
    Q_INVOKABLE void openPrivacyPolicy();
    // The registered e-mail sign-up form, created and registered when none is.
    Q_INVOKABLE QObject *signUpController();

signals:
    void useCaseAnswersFailed();
    void routingChanged();
    void routeChanged();
    void stackReplaced(const QString &route, const QString &document);
    void pushed(const QString &route, const QString &document);
};

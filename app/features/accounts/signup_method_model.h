#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The sign-up method screen's state: the header for the use case chosen in onboarding, which
// provider sign-in runs, whether the cards take taps, and the actions of the cards and links.
class SignupMethodModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString header READ header CONSTANT)
    Q_PROPERTY(QString loadingMethod READ loadingMethod NOTIFY stateChanged)
    // A provider sign-in runs, or the repository is choosing the first screen after a sign-in.
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    // The sign-in page the browser could not open, shown for the user to copy; empty otherwise.
    Q_PROPERTY(QString browserLink READ browserLink NOTIFY browserLinkChanged)
    Q_PROPERTY(bool browserLinkCopied READ browserLinkCopied NOTIFY browserLinkChanged)
public:
    explicit SignupMethodModel(QObject *parent = nullptr);

    QString header() const;
    QString loadingMethod() const { return loadingMethod_; }
    bool busy() const;
    QString browserLink() const { return browserLink_; }
    bool browserLinkCopied() const { return browserLinkCopied_; }

    // The screen opened: a running onboarding flow is at its sign-up step.
    Q_INVOKABLE void start();
    Q_INVOKABLE void continueWithGoogle() { providerSignIn(QStringLiteral("google")); }
    Q_INVOKABLE void continueWithApple() { providerSignIn(QStringLiteral("apple")); }
    Q_INVOKABLE void signUpWithEmail();
    // The sign-in screen, on top of this one.
    Q_INVOKABLE void signIn();
    // The screen was left by a back command: a running onboarding flow steps back from sign-up.
    Q_INVOKABLE void back();
    // Puts the unopened sign-in page on the clipboard.
    Q_INVOKABLE void copyBrowserLink();

signals:
    void stateChanged();
    void browserLinkChanged();

private:
    void providerSignIn(const QString &method);
    void setBrowserLink(const QString &link);

    QString loadingMethod_;
    QString browserLink_;
    bool browserLinkCopied_ = false;
};

#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class SignUpController;

// The sign-in screen's state: the e-mail and password (the shared sign-up form's, so an address
// typed here shows on the sign-up screens and back), their errors after a submit, which sign-in
// runs, the address that signed in last, and the actions of the button, the provider buttons and
// the links. While any sign-in runs, or the repository chooses the first screen after one, the
// fields and the sign-in buttons take nothing; the links stay usable. What follows a successful
// sign-in is the authentication repository's.
class SignInModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY fieldsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString emailError READ emailError NOTIFY errorsChanged)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY errorsChanged)
    // "google" or "apple" while that provider's sign-in runs, else empty.
    Q_PROPERTY(QString loadingProvider READ loadingProvider NOTIFY stateChanged)
    Q_PROPERTY(bool signingIn READ signingIn NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    // The Login button shows its spinner: an e-mail sign-in, or the first-screen choice after one.
    Q_PROPERTY(bool loginSpinner READ loginSpinner NOTIFY stateChanged)
    Q_PROPERTY(bool appleAvailable READ appleAvailable CONSTANT)
    Q_PROPERTY(QString lastSignedInEmail READ lastSignedInEmail NOTIFY lastSignedInEmailChanged)
    // The sign-in page the browser could not open, shown for the user to copy; empty otherwise.
    Q_PROPERTY(QString browserLink READ browserLink NOTIFY browserLinkChanged)
    Q_PROPERTY(bool browserLinkCopied READ browserLinkCopied NOTIFY browserLinkChanged)
public:
    explicit SignInModel(QObject *parent = nullptr);

    QString email() const;
    void setEmail(const QString &email);
    QString password() const;
    void setPassword(const QString &password);
    QString emailError() const { return emailError_; }
    QString passwordError() const { return passwordError_; }
    QString loadingProvider() const { return loadingProvider_; }
    bool signingIn() const { return signingIn_; }
    bool busy() const;
    bool loginSpinner() const;
    static bool appleAvailable();
    QString lastSignedInEmail() const { return lastSignedInEmail_; }
    QString browserLink() const { return browserLink_; }
    bool browserLinkCopied() const { return browserLinkCopied_; }

    // The password's error text at sign-in, empty when valid (no length rule here).
    static QString validatePassword(const QString &password);

    // The screen opened: the shared form is registered when none is, and the address that signed in
    // last is read.
    Q_INVOKABLE void start();
    // Checks both fields and, when valid and nothing runs, signs in; answers whether it started.
    Q_INVOKABLE bool signIn();
    Q_INVOKABLE void continueWithGoogle() { providerSignIn(QStringLiteral("google")); }
    Q_INVOKABLE void continueWithApple() { providerSignIn(QStringLiteral("apple")); }
    // The forgotten-password screen, on top of this one.
    Q_INVOKABLE void forgotPassword();
    // Back to the start of onboarding: the whole stack becomes the welcome choice.
    Q_INVOKABLE void signUp();
    Q_INVOKABLE void contactSupport();
    // Puts the unopened sign-in page on the clipboard.
    Q_INVOKABLE void copyBrowserLink();

signals:
    void fieldsChanged();
    void errorsChanged();
    void stateChanged();
    void lastSignedInEmailChanged();
    void browserLinkChanged();

private:
    SignUpController *form();
    void providerSignIn(const QString &provider);
    void setSigningIn(bool signingIn);
    void setLoadingProvider(const QString &provider);
    void setBrowserLink(const QString &link);
    // Stores `email` (empty: the signed-in account's address) as the address that signed in last.
    static void rememberSignedInEmail(QString email = {});

    QPointer<SignUpController> form_;
    QString browserLink_;
    bool browserLinkCopied_ = false;
    QString emailError_;
    QString passwordError_;
    QString loadingProvider_;
    bool signingIn_ = false;
    QString lastSignedInEmail_;
};

#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "runtime/registered_service.h"

// The e-mail sign-up form: the two fields (kept here, beyond the screens, so an address typed on one
// account screen shows on the next), their validation on submit and the creation of the account.
// The authentication repository reports failures; after a success its listener on the new
// signed-in user chooses the next screen. One instance in the service registry.
class SignUpController : public QObject, public RegisteredService {
    Q_OBJECT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY fieldsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString emailError READ emailError NOTIFY fieldsChanged)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY fieldsChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    // Loading, or the repository choosing the first screen after a sign-in: the form takes nothing.
    Q_PROPERTY(bool busy READ busy NOTIFY isLoadingChanged)
public:
    explicit SignUpController(QObject *parent = nullptr);

    QString email() const { return email_; }
    void setEmail(const QString &email);
    QString password() const { return password_; }
    void setPassword(const QString &password);
    QString emailError() const { return emailError_; }
    QString passwordError() const { return passwordError_; }
    bool isLoading() const { return isLoading_; }
    bool busy() const;

    // The field's error text, empty when valid.
    static QString validateEmail(const QString &email);
    static QString validatePassword(const QString &password);
    // The name the new account gets: the onboarding's first name when one was typed, else the part
    // of the trimmed address before its first "@".
    static QString displayNameFor(const QString &email);

    // Validates both fields and, when valid and nothing runs, creates the account; answers whether
    // a creation started.
    Q_INVOKABLE bool submit();
    // Sets isLoading while the repository creates the account; cleared also when it throws.
    QCoro::Task<void> createUser(QString email, QString password, QString name);

signals:
    void fieldsChanged();
    void isLoadingChanged();

private:
    void setLoading(bool loading);

    QString email_;
    QString password_;
    QString emailError_;
    QString passwordError_;
    bool isLoading_ = false;
};

#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The forgotten-password screen's state: its own address field (empty at start), its error after
// a submit, and whether the reset e-mail is being sent. `sent` asks the screen to go back; the
// authentication repository shows the outcome, alike for known and unknown addresses.
class ForgotPasswordModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString emailError READ emailError NOTIFY emailErrorChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
public:
    explicit ForgotPasswordModel(QObject *parent = nullptr);

    QString email() const { return email_; }
    void setEmail(const QString &email);
    QString emailError() const { return emailError_; }
    bool sending() const { return sending_; }

    // Checks the address and, when valid and nothing is being sent, sends the reset e-mail to it
    // (trimmed); answers whether it started.
    Q_INVOKABLE bool submit();

signals:
    void emailChanged();
    void emailErrorChanged();
    void sendingChanged();
    // The reset e-mail went out: the screen returns to the one below it.
    void sent();

private:
    void setSending(bool sending);

    QString email_;
    QString emailError_;
    bool sending_ = false;
};

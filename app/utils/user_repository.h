#pragma once

#include <QLocale>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

// startup placeholder: the user repository, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call, and the user's app language that the app locale follows.
class UserRepository : public QObject, public UserDataResettable {
    Q_OBJECT
    Q_PROPERTY(QString currentLanguage READ currentLanguage WRITE setCurrentLanguage NOTIFY currentLanguageChanged)
public:
    explicit UserRepository(QObject *parent = nullptr)
        : QObject(parent), currentLanguage_(QLocale::system().name().section(u'_', 0, 0)) { }
    QCoro::Task<void> resetUserData() override { co_return; }

    // The user's app-language code ("de", "en-GB"). Without accounts it is the device's language.
    QString currentLanguage() const { return currentLanguage_; }
    void setCurrentLanguage(const QString &code) {
        if (currentLanguage_ == code) return;
        currentLanguage_ = code;
        emit currentLanguageChanged(code);
    }

signals:
    void currentLanguageChanged(const QString &code);

private:
    QString currentLanguage_;
};

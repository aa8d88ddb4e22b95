#pragma once

#include <QLocale>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include <firebase/firestore.h>
#include <firebase/value.h>
#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"
#include "features/cloud/ports.h"

// The signed-in user's profile document `users/{uid}` and its data-protection record
// `users/{uid}/settings/data_protection` in the account's regional database, and the account's
// interface language kept in memory for screens. A failed read never writes: a default answered
// after a failure is neither stored nor cached.
class UserRepository : public QObject, public UserDataResettable {
    Q_OBJECT
    Q_PROPERTY(QString currentLanguage READ currentLanguage WRITE setCurrentLanguage NOTIFY currentLanguageChanged)
public:
    // `database`: the signed-in account's regional database; `detection`: where this device is, for
    // the data-protection default. Both required.
    UserRepository(std::shared_ptr<AccountDatabase> database, std::shared_ptr<DataProtectionDetection> detection,
                   QObject *parent = nullptr)
        : QObject(parent), database_(std::move(database)), detection_(std::move(detection)),
          currentLanguage_(QLocale::system().name().section(u'_', 0, 0)) {
        if (!database_ || !detection_) throw std::invalid_argument("UserRepository needs the account's database and region detection");
    }
    // The database the profile lives in, for the account's other first-run writes.
    AccountDatabase &accountDatabase() const { return *database_; }
    QCoro::Task<void> resetUserData() override {
        clearLanguageCache();
        ++readGeneration_;
        setCurrentLanguage(QStringLiteral("en"));
        dataProtection_.reset();
        dataProtectionUid_.clear();
        dataProtectionMissingUid_.clear();
        co_return;
    }

    // The user's app-language code ("de", "en-GB"). Without an account it is the device's language.
    QString currentLanguage() const { return currentLanguage_; }
    void setCurrentLanguage(const QString &code) {
        if (currentLanguage_ == code) return;
        currentLanguage_ = code;
        emit currentLanguageChanged(code);
    }
    // The interface language read for the account; also what screens show.
    void cacheInterfaceLanguage(const QString &code) {
        languageCache_ = code;
        setCurrentLanguage(code);
    }
    std::optional<QString> cachedInterfaceLanguage() const { return languageCache_; }
    std::optional<QString> cachedMeetingLanguage() const { return meetingLanguageCache_; }
    // Empties both language caches (the shown language stays).
    void clearLanguageCache() {
        languageCache_.reset();
        meetingLanguageCache_.reset();
    }

    // ---- languages. Readers never fail: they answer "en" (none for the `try` variant) and log.
    // Nothing is read before the account's regional database is open.
    QCoro::Task<QString> getUserLanguage(QString uid);
    QCoro::Task<QString> getCurrentUserLanguage();
    // Fails with "Failed to update language preference"; the caches then keep their values.
    QCoro::Task<void> updateUserLanguage(QString uid, QString language);
    QCoro::Task<bool> hasLanguagePreference(QString uid);
    QCoro::Task<bool> hasCurrentUserLanguagePreference();
    QCoro::Task<QString> getUserMeetingLanguage(QString uid);
    QCoro::Task<QString> getCurrentUserMeetingLanguage();
    // None when signed out, when nothing could be read, or when the account changed during the read.
    QCoro::Task<std::optional<QString>> tryGetCurrentUserMeetingLanguage();
    // Caches the new value first (for the signed-in account); fails with "Failed to update meeting
    // language preference" and the cache keeps the new value.
    QCoro::Task<void> updateUserMeetingLanguage(QString uid, QString language);

    // ---- profile document
    QCoro::Task<firebase::DocumentSnapshot> getUserDocument(QString uid);
    // The document from the server (15 s); on a time-out or a failure other than a refusal, the
    // locally cached copy when there is one. Otherwise fails with the server's error.
    QCoro::Task<firebase::DocumentSnapshot> getUser(QString uid);
    // A merge write of the new document; failures reach the caller.
    QCoro::Task<void> addUserDocument(QString uid, firebase::Map data);
    // A field update; failures reach the caller.
    QCoro::Task<void> updateUserDocument(QString uid, firebase::Map fields);

    // ---- data protection
    // The stored record, or nullopt when there is none; failures reach the caller. Never writes.
    QCoro::Task<std::optional<UserDataProtection>> readDataProtectionDocument(QString uid);
    // Never fails. A missing record is detected and stored once the regional database is open; a
    // failed read answers the region-aware default and stores and caches nothing.
    QCoro::Task<UserDataProtection> getDataProtectionRegion(QString uid);
    // Writes the record (merge), then caches it; failures reach the caller.
    QCoro::Task<void> setDataProtectionRegion(QString uid, UserDataProtection protection);
    // True when something was stored.
    QCoro::Task<bool> updateDataProtectionRegion(QString uid, DataProtectionRegion region);
    // The region of the record last read or written for `uid`, without waiting; none when no record
    // of that account is held (not read yet, missing, or another account's).
    std::optional<DataProtectionRegion> cachedDataProtectionRegion(const QString &uid) const {
        if (!dataProtection_ || dataProtectionUid_ != uid) return std::nullopt;
        return dataProtection_->region;
    }
    // The default answered when the record cannot be read: the open regional database's region,
    // else the EU default record.
    static UserDataProtection regionAwareDefault(AccountDatabase &database);

signals:
    void currentLanguageChanged(const QString &code);
    // A region was saved (start-up refreshes ad attribution with it).
    void dataProtectionRegionSaved(DataProtectionRegion region);

private:
    QCoro::Task<UserDataProtection> detectAndPersist(QString uid);
    QCoro::Task<std::optional<QString>> tryReadUserMeetingLanguage(QString uid);
    static QString signedInUid();

    std::shared_ptr<AccountDatabase> database_;
    std::shared_ptr<DataProtectionDetection> detection_;
    QString currentLanguage_;
    std::optional<QString> languageCache_;
    std::optional<QString> meetingLanguageCache_;
    quint64 readGeneration_ = 0;
    std::optional<UserDataProtection> dataProtection_;
    QString dataProtectionUid_;
    QString dataProtectionMissingUid_;
};

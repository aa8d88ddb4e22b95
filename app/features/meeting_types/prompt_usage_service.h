#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/models/quick_prompt_option.h"
#include "runtime/registered_service.h"

namespace firebase {
class Firestore;
}

// How often and how recently the signed-in user used each quick prompt per session type: kept in
// users/{uid}/settings/prompt_usage of the account's regional database and cached here, loaded once
// per user. A use is an atomic increment of one entry; the cache counts each write that succeeded.
class PromptUsageService : public QObject, public RegisteredService, public PromptUsageLookup {
    Q_OBJECT
public:
    // The signed-in account whose counts these are, and its regional database.
    class Account {
    public:
        virtual ~Account() = default;
        virtual QString currentUid() = 0;
        // The regional database once it is open for `uid`; null before.
        virtual firebase::Firestore *regionalDatabase(QString uid) = 0;
        // Calls `changed` after every sign-in or sign-out; the connection is the subscription.
        virtual QMetaObject::Connection watchAuth(QObject *context, std::function<void()> changed) = 0;
    };

    // Refuses a null account.
    explicit PromptUsageService(std::shared_ptr<Account> account, QObject *parent = nullptr);
    ~PromptUsageService() override;

    void onInit() override;
    void onClose() override;

    QCoro::Task<void> loadUsageData();
    // The account's regional database became ready (called by name by the sign-in flow).
    Q_INVOKABLE void onRegionalServiceReady();
    QCoro::Task<void> recordUsage(QString sessionTypeId, QString promptKey);
    PromptUsageMap getUsageForType(const QString &sessionTypeId) const override;
    void clearCache();

    bool isLoaded() const { return loaded_; }
    const std::optional<QString> &loadedForUid() const { return loadedUid_; }

private:
    void authChanged();

    std::shared_ptr<Account> account_;
    QMap<QString, PromptUsageMap> cache_;
    bool loaded_ = false;
    std::optional<QString> loadedUid_;
    quint64 generation_ = 0;  // bumped by clearCache: a result of an earlier user is dropped
    QMetaObject::Connection authSubscription_;
};

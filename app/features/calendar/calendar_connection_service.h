#pragma once

#include "core/models/calendar_connection_state.h"
#include "features/calendar/ports.h"
#include "runtime/registered_service.h"
#include "runtime/user_data_resettable.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

// Follows the calendar fields of the signed-in user's document `users/{uid}` as one immutable
// `CalendarConnectionState`, and whether that value has been confirmed by the server (a snapshot
// that was not served from the local cache). Observers are told only when a value changes.
class CalendarConnectionService : public QObject,
                                  public RegisteredService,
                                  public UserDataResettable,
                                  public calendar::CloudCalendarConnections {
    Q_OBJECT
public:
    // One user-document snapshot: its fields (none when the document does not exist) and whether it
    // came from the cache.
    using SnapshotHandler = std::function<void(std::optional<firebase::Map> data, bool fromCache)>;
    using ErrorHandler = std::function<void(QString error)>;

    // The account and its user document.
    class Cloud {
    public:
        virtual ~Cloud() = default;
        virtual QString currentUid() const = 0;
        // Calls `changed` after every sign-in or sign-out.
        virtual QMetaObject::Connection watchAuth(QObject *context, std::function<void()> changed) = 0;
        // The regional database is initialised, for this very uid.
        virtual bool regionalReadyFor(QString uid) const = 0;
        // Listens to users/{uid} with metadata changes included; the returned function cancels.
        virtual std::function<void()> listen(QString uid, SnapshotHandler onSnapshot, ErrorHandler onError) = 0;
    };
    // `cloud` must not be null.
    explicit CalendarConnectionService(std::shared_ptr<Cloud> cloud, QObject *parent = nullptr);
    ~CalendarConnectionService() override;

    void onInit() override;
    void onClose() override;
    QCoro::Task<void> resetUserData() override;

    // The account's regional database became ready (called by name by the sign-in flow).
    Q_INVOKABLE void onRegionalServiceReady();

    const CalendarConnectionState &state() const { return state_; }
    bool serverConfirmed() const { return serverConfirmed_; }
    const std::optional<QString> &subscribedUid() const { return uid_; }

    bool hasAnyAccount() const override { return state_.hasAnyAccount(); }
    QMetaObject::Connection onConnectionsChanged(QObject *context, std::function<void()> handler) override;

signals:
    void stateChanged();
    void serverConfirmedChanged();

private:
    void authChanged();
    void subscribeForUid(const QString &uid);
    void onSnapshot(const std::optional<firebase::Map> &data, bool fromCache);
    void teardown();
    void setState(CalendarConnectionState state);
    void setServerConfirmed(bool value);

    std::shared_ptr<Cloud> cloud_;
    CalendarConnectionState state_;
    bool serverConfirmed_ = false;
    std::optional<QString> uid_;
    std::function<void()> cancel_;
    quint64 subscription_ = 0;  // raised per subscription: a late snapshot of an earlier one is dropped
    QMetaObject::Connection authSubscription_;
};

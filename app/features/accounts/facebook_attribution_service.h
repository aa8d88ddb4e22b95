#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/config/data_protection_region.h"

class DataProtectionDetection;

// Ad attribution through an app-events client: on only when the user's manual preference says so,
// or without one when the account's data region is not the EU; events go out only while it is on.
// This platform has no app-events client (the default one answers "unavailable"), so tracking
// stays off; tests install a scripted client. Process-wide, main thread only. Never throws.
class FacebookAttributionService : public QObject {
    Q_OBJECT
public:
    class AppEventsClient {
    public:
        virtual ~AppEventsClient() = default;
        virtual QCoro::Task<void> activate() = 0;
        virtual QCoro::Task<QString> anonymousId() = 0;
        virtual QCoro::Task<void> logEvent(QString name, QVariantMap parameters) = 0;
    };
    using ClientFactory = std::function<std::unique_ptr<AppEventsClient>()>;

    explicit FacebookAttributionService(QObject *parent = nullptr) : QObject(parent) { }

    // `where`: this device's region detection and the user's own tracking choice (required).
    static QCoro::Task<void> initialize(std::shared_ptr<DataProtectionDetection> where);
    static QCoro::Task<void> refreshForRegion(DataProtectionRegion region, std::shared_ptr<DataProtectionDetection> where);
    static QCoro::Task<void> logRegistration(QString method);
    static QCoro::Task<void> logSessionMilestone(int completedCount, std::optional<QString> sessionType);

    static bool isTrackingEnabled();
    static std::optional<QString> anonymousId();
    // The client made on the first enable (tests); nullptr restores the platform's.
    static void setClientFactory(ClientFactory factory);
    // Back to the state of a new process (tests).
    static void resetForTest();
};

#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "errors.h"
#include "value.h"

namespace firebase {

// Product analytics has no counterpart on this build: every call fails with "unavailable".
class FirebaseAnalytics {
public:
    static bool isSupported() { return false; }
    QCoro::Task<void> logEvent(QString name, Map parameters = {});
    QCoro::Task<void> setUserId(QString uid);
    QCoro::Task<void> setAnalyticsCollectionEnabled(bool enabled);
};

// Cloud messaging has no counterpart on this build: every call fails with "unavailable".
class FirebaseMessaging {
public:
    static bool isSupported() { return false; }
    QCoro::Task<QString> getToken();
    QCoro::Task<void> deleteToken();
    QCoro::Task<void> subscribeToTopic(QString topic);
};

}  // namespace firebase

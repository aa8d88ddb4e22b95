#pragma once

#include <QObject>
#include <QString>

#include <firebase/value.h>

#include <chrono>

#include <qcoro/qcorotask.h>

namespace firebase {
class FirebaseApp;
}

// The one client of callable cloud functions. Each call goes to the function name and deployment
// region the signed-in account's region resolves to at that call (FirebaseConfig). Errors of the call
// (FirebaseFunctionsException with its code, time-outs as "deadline-exceeded") reach the caller
// unchanged.
class CallableService : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{60'000};
    static constexpr std::chrono::milliseconds kLongRunningTimeout{600'000};

    explicit CallableService(QObject *parent = nullptr) : QObject(parent) {}

    // The result's data as a map (null: empty); any other shape fails with "internal".
    QCoro::Task<firebase::Map> call(QString name, firebase::Map data = {});
    // The raw result (callers that check the answer's shape themselves).
    QCoro::Task<firebase::Value> callValue(QString name, firebase::Value data = {});
    // The server-side erasure of the account ("onUserDeleted"), waiting up to 600 s.
    QCoro::Task<firebase::Map> callLongRunning(firebase::Map data = {});

    // True for the failures a retry may cure: "unavailable", "deadline-exceeded",
    // "resource-exhausted", "cancelled".
    static bool isTransientSharedListFailure(const std::exception &error);

    // The cloud app calls go through; FirebaseApp::instance() unless a test installs one.
    static void setApp(firebase::FirebaseApp *app);
};

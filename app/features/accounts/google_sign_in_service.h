#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

// The native Google sign-in client's wrapper. This platform has no native client: Google sign-in
// runs as a web page in the browser (the authentication repository's browser sign-in), so
// `signIn` fails "GoogleSignInService is not available on this platform" and sign-out only logs.
// Tests may install a client.
class GoogleSignInService : public QObject {
    Q_OBJECT
public:
    struct Account {
        QString email;
        QString idToken;
        QString accessToken;
    };
    // The native client's operations; absent on this platform.
    struct NativeClient {
        std::function<QCoro::Task<std::optional<Account>>()> signIn;
        std::function<QCoro::Task<void>()> signOut;
        std::function<QCoro::Task<void>()> disconnect;
    };

    explicit GoogleSignInService(QObject *parent = nullptr) : QObject(parent) { }
    static GoogleSignInService &instance();

    QCoro::Task<void> initialize();
    QCoro::Task<std::optional<Account>> signIn();
    QCoro::Task<void> signOut();
    QCoro::Task<void> disconnect();

    bool isInitialized() const { return initialized_; }
    // The client `initialize` creates; none (the default) on this platform.
    void setClientFactory(std::function<std::optional<NativeClient>()> factory) { factory_ = std::move(factory); }

private:
    bool initialized_ = false;
    std::optional<NativeClient> client_;
    std::function<std::optional<NativeClient>()> factory_;
};

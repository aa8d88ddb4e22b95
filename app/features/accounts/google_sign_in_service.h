#pragma once

#include <QObject>
#include <QString>

#include <memory>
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
    class NativeClient {
    public:
        virtual ~NativeClient() = default;
        // The chosen account; none when the user cancelled.
        virtual QCoro::Task<std::optional<Account>> signIn() = 0;
        virtual QCoro::Task<void> signOut() = 0;
        virtual QCoro::Task<void> disconnect() = 0;
    };

    explicit GoogleSignInService(QObject *parent = nullptr) : QObject(parent) { }
    static GoogleSignInService &instance();

    QCoro::Task<void> initialize();
    QCoro::Task<std::optional<Account>> signIn();
    QCoro::Task<void> signOut();
    QCoro::Task<void> disconnect();

    bool isInitialized() const { return initialized_; }
    // The client `initialize` takes up; none (the default) on this platform.
    void setClient(std::shared_ptr<NativeClient> client) { pendingClient_ = std::move(client); }

private:
    bool initialized_ = false;
    std::shared_ptr<NativeClient> client_;
    std::shared_ptr<NativeClient> pendingClient_;
};

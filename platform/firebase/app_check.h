#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace firebase {

class FirebaseApp;

struct AppCheckToken {
    QString token;
    QDateTime expireTime;
};

// App attestation. Requests take whatever valid token is at hand and never wait for one: when
// none is cached the request goes without the header, and a refresh runs in the background.
// This build has no device attestation of its own, so no provider is set unless start-up
// installs one (for instance a debug provider).
class AppCheck : public QObject {
    Q_OBJECT
public:
    using Provider = std::function<QCoro::Task<std::optional<AppCheckToken>>(bool limitedUse)>;

    explicit AppCheck(FirebaseApp &app, QObject *parent = nullptr);
    void setProvider(Provider provider);
    bool hasProvider() const { return bool(provider_); }

    // A token valid for at least another minute, or nullopt (then a background refresh starts).
    std::optional<QString> cachedToken(bool limitedUse = false);
    // Asks the provider (bounded by the provider itself); nullopt when there is none or it fails.
    QCoro::Task<std::optional<QString>> getToken(bool forceRefresh = false);

signals:
    void tokenChanged();

private:
    QCoro::Task<void> refreshInBackground();

    FirebaseApp &app_;
    Provider provider_;
    std::optional<AppCheckToken> token_;
    bool refreshing_ = false;
};

}  // namespace firebase

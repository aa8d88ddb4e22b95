#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// How the account reaches the user outside the window: this device's push token, registered for
// the signed-in account once its regional database is ready, and the support chat, left at
// sign-out. The App's reaches the services start-up made (shell/account_wiring.cpp); tests pass
// their own. Main thread only.
class AccountMessaging {
public:
    virtual ~AccountMessaging() = default;
    virtual bool hasPushTokens() = 0;
    // Registers the token for `uid` with the App's version; false, and nothing registered, when the
    // push-token keeper is not there (or went while registering).
    virtual QCoro::Task<bool> registerPushToken(QString uid, QString appVersion) = 0;
    // Mirrors the meeting-detection switch into the account's push channel; nothing without a keeper.
    virtual QCoro::Task<void> setPushChannelEnabled(QString uid, bool enabled) = 0;
    virtual bool hasSupportChat() = 0;
    // The support chat forgets the account; failures reach the caller. Nothing without a chat.
    virtual QCoro::Task<void> logOutOfSupportChat() = 0;
};

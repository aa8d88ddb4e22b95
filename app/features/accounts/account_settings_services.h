#pragma once

#include "features/cloud/ports.h"

#include <QString>
#include <QUrl>

#include <memory>

#include <qcoro/qcorotask.h>

class UserRepository;

// What the account settings controller asks of the App's other services: the user repository (the
// profile's languages), the signed-in account's regional database, the cloud functions, the
// recording state, the account's sign-out, the
// main window's dashboard, the mailer and the browser. The App's answers come from the services start-up makes
// (shell/account_wiring.cpp); tests pass their own. Main thread only.
class AccountSettingsServices {
public:
    virtual ~AccountSettingsServices() = default;
    // nullptr while there is none; callers check.
    virtual UserRepository *users() = 0;
    // Always there.
    virtual std::shared_ptr<AccountDatabase> accountDatabase() = 0;
    virtual CloudFunctions &callables() = 0;
    // Whether a recording is starting, running or finalizing.
    virtual bool isRecording() = 0;
    // The authentication repository's sign-out, which also cleans up this device; nothing when
    // there is no repository.
    virtual QCoro::Task<void> logOut() = 0;
    // The dashboard's meeting types translated to `code`; nothing without a dashboard.
    virtual QCoro::Task<void> updateTranslations(QString code) = 0;
    // The tutorial over the main window, through the dashboard; nothing without one.
    virtual void showTutorialOverlay() = 0;
    // The notice of an e-mail change to the old address, through the cloud mailer: whether it
    // went. Throws when there is no mailer.
    virtual QCoro::Task<bool> sendEmailChangeNotice(QString address) = 0;
    // Opens an address in the browser; whether it could.
    virtual bool openUrl(const QUrl &url) = 0;
};

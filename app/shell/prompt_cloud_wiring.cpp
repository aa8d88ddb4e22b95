/*
 * Reads the signed-in user from the Firebase app and hands out the Firestore database, through one
 * process-wide object. The user is read afresh on each call, so nothing is cached here. The
 * database is reached without a check of its own: databaseReadyFor tells whether the regional
 * set-up was made for the given uid.
 */
#include "shell/prompt_cloud_wiring.h"

#include "features/cloud/firestore_service.h"
#include "features/cloud/regional_firestore_service.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include <QPointer>

namespace {

class RegionalPromptCloud final : public PromptCloud {
public:
    std::optional<QString> currentUid() override {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        if (!app) return std::nullopt;
        const auto user = app->auth().currentUser();
        if (!user) return std::nullopt;
        return user->uid;
    }
    bool databaseReadyFor(const QString &uid) override {
        return RegionalFirestoreService::isInitialized() && RegionalFirestoreService::initializedForUid() == uid;
    }
    firebase::Firestore &database() override { return FirestoreService::instance(); }
    QMetaObject::Connection followAccount(QObject *context, std::function<void(std::optional<QString>)> listener) override {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        // An empty connection means the listener will not be called, even if an app exists later.
        if (!app || !context) return {};
        QPointer<firebase::FirebaseAuth> auth(&app->auth());
        return QObject::connect(auth.data(), &firebase::FirebaseAuth::authStateChanged, context,
                                [auth, listener = std::move(listener)] {
                                    // The user is read again at each signal; a sign-out reaches
                                    // the listener as nullopt.
                                    const auto user = auth ? auth->currentUser() : std::nullopt;
                                    listener(user ? std::optional<QString>(user->uid) : std::nullopt);
                                });
    }
};

}  // namespace

PromptCloud &appPromptCloud() {
    static RegionalPromptCloud cloud;
    return cloud;
}

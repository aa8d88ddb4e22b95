/*
 * Gives the wearable link its two views of the App: calling cloud functions as the signed-in
 * account, and following the cloud sync switch. The callable adapter belongs to the caller, while
 * the switch is a QObject owned by the sync controller it mirrors. Both check their QPointer on
 * use, so a vanished service shows as a failed call or as sync being off.
 */
#include "shell/wearable_wiring.h"

#include "features/cloud/callable_service.h"
#include "features/cloud/cloud_sync_controller.h"

#include <QPointer>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

#include <stdexcept>

namespace {

class AppOmiCloudFunctions final : public wearable::OmiCloudFunctions {
public:
    explicit AppOmiCloudFunctions(CallableService *callable) : callable_(callable) {}

    QCoro::Task<QVariantMap> call(QString name) override {
        if (!callable_) throw std::runtime_error("Callable functions are not available");
        auto calling = callable_->call(name);
        // The service is used before this suspension and not after it, so it may be destroyed
        // while the answer is being converted.
        const firebase::Map answer = co_await std::move(calling);
        QVariantMap out;
        // Flattens the answer to plain variants, one entry per key. Null keeps its key with an
        // invalid QVariant, so it can be told from a missing key. Lists, maps and other types
        // become a placeholder text: {ok: true, items: [1, 2]} turns into ok = true and items =
        // "[value]".
        for (const auto &[key, value] : answer) {
            switch (value.type()) {
            case firebase::ValueType::Boolean: out.insert(key, value.toBool()); break;
            case firebase::ValueType::Integer: out.insert(key, value.toInteger()); break;
            case firebase::ValueType::Double: out.insert(key, value.toDouble()); break;
            case firebase::ValueType::String: out.insert(key, value.toString()); break;
            case firebase::ValueType::Null: out.insert(key, QVariant()); break;
            default: out.insert(key, QStringLiteral("[value]")); break;
            }
        }
        co_return out;
    }

    bool isSignedIn() const override {
        auto *app = firebase::FirebaseApp::instance();
        return app && app->auth().currentUser().has_value();
    }

private:
    QPointer<CallableService> callable_;
};

// The cloud sync controller's switch.
class AppCloudSyncSwitch final : public wearable::CloudSyncSwitch {
public:
    explicit AppCloudSyncSwitch(CloudSyncController *sync) : wearable::CloudSyncSwitch(sync), sync_(sync) {
        // Signal is connected to signal, so listeners of the switch hear each change without
        // knowing the controller.
        connect(sync, &CloudSyncController::isCloudSyncEnabledChanged, this, &wearable::CloudSyncSwitch::cloudSyncChanged);
    }
    bool cloudSyncEnabled() const override { return sync_ && sync_->isCloudSyncEnabled(); }

private:
    QPointer<CloudSyncController> sync_;
};

}  // namespace

namespace wearable_wiring {

std::unique_ptr<wearable::OmiCloudFunctions> omiCloudFunctions(CallableService *callable) {
    return std::make_unique<AppOmiCloudFunctions>(callable);
}

wearable::CloudSyncSwitch *cloudSyncSwitch(CloudSyncController &sync) { return new AppCloudSyncSwitch(&sync); }

}  // namespace wearable_wiring

#pragma once

// What the other features may ask of the wearable link, without the controller's header, and what
// the wearable link needs of the App (its cloud functions and the cloud sync switch), which the
// shell's composition provides.
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

#include <qcoro/qcorotask.h>

namespace wearable {

// True when an Omi device is linked to this App (false while the wearable controller is not up).
bool omiLinked();
// The Omi account's link state; none while the wearable controller is not up.
std::optional<bool> omiLinkState();

// The callable cloud functions the link runs through, as the signed-in account.
class OmiCloudFunctions {
public:
    virtual ~OmiCloudFunctions() = default;
    // Calls the function `name` with an empty argument map; throws what the call threw.
    virtual QCoro::Task<QVariantMap> call(QString name) = 0;
    virtual bool isSignedIn() const = 0;
};

// The account's cloud sync switch, which linking a wearable needs on.
class CloudSyncSwitch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool cloudSyncEnabled() const = 0;

signals:
    void cloudSyncChanged();
};

}  // namespace wearable

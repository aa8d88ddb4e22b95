/*
 * Backs three QML singletons with C++ services. The prompt singleton forwards each call to the
 * process-wide prompt host and repeats its change signal. The update and support singletons reach
 * their services through file-wide pointers that start-up code sets with the static setters.
 * Update instances also register in a shared list, so a newly set controller reaches those already
 * alive, while support actions look up their service when called.
 */
#include "features/periphery/periphery_qml.h"

#include "features/periphery/app_update_controller.h"
#include "runtime/task_helpers.h"
#include "features/periphery/device_info_service.h"
#include "features/periphery/rating_request_service.h"
#include "features/periphery/modal_prompt_host.h"

#include <algorithm>
#include <vector>

namespace {

// None of the three is owned here. A QPointer turns null when its object is destroyed, so users
// test for null instead of relying on a reset at shutdown.
QPointer<AppUpdateController> g_updates;
QPointer<RatingRequestService> g_ratings;
QPointer<DeviceInfoService> g_device;

// The live AppUpdates instances, which follow an installed controller at once.
std::vector<AppUpdatesQml *> &liveUpdates() {
    static std::vector<AppUpdatesQml *> live;
    return live;
}

}  // namespace

// Motion is read once per instance, in line with the CONSTANT property: a desktop setting changed
// later does not reach this object.
ModalPromptsQml::ModalPromptsQml(QObject *parent) : QObject(parent), reduceMotion_(ModalPromptHost::desktopReducesMotion()) {
    connect(&ModalPromptHost::instance(), &ModalPromptHost::changed, this, &ModalPromptsQml::changed);
}

ModalPromptsQml *ModalPromptsQml::create(QQmlEngine *, QJSEngine *) { return new ModalPromptsQml(); }

QString ModalPromptsQml::kind() const { return ModalPromptHost::instance().kind(); }
QVariantMap ModalPromptsQml::arguments() const { return ModalPromptHost::instance().arguments(); }
void ModalPromptsQml::attachView() { ModalPromptHost::instance().attachView(); }
void ModalPromptsQml::detachView() { ModalPromptHost::instance().detachView(); }
void ModalPromptsQml::answer(const QString &result) { ModalPromptHost::instance().answer(result); }

// Registering covers controllers set later; follow() picks up one set before this instance
// existed.
AppUpdatesQml::AppUpdatesQml(QObject *parent) : QObject(parent) {
    liveUpdates().push_back(this);
    follow();
}

AppUpdatesQml::~AppUpdatesQml() {
    // The list holds raw pointers, so an instance must leave it before it dies or setAppController
    // would call into freed memory.
    std::vector<AppUpdatesQml *> &live = liveUpdates();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

AppUpdatesQml *AppUpdatesQml::create(QQmlEngine *, QJSEngine *) { return new AppUpdatesQml(); }

void AppUpdatesQml::setAppController(AppUpdateController *controller) {
    // Stored before the loop because follow() reads the global, not the argument.
    g_updates = controller;
    for (AppUpdatesQml *updates : liveUpdates()) updates->follow();
}

void AppUpdatesQml::follow() {
    AppUpdateController *controller = g_updates;
    if (controller == controller_) return;
    // Without this cut, a replaced controller that is still alive would keep triggering changed
    // here.
    if (controller_) disconnect(controller_, nullptr, this, nullptr);
    controller_ = controller;
    if (controller_) {
        connect(controller_, &AppUpdateController::changed, this, &AppUpdatesQml::changed);
        // Gone with the services it belongs to: the pointer is already null, the view hides.
        connect(controller_, &QObject::destroyed, this, &AppUpdatesQml::changed);
    }
    // Emitted for a null controller too, so that QML bindings read the empty answers again.
    emit changed();
}

bool AppUpdatesQml::registered() const { return controller_; }
bool AppUpdatesQml::isUpdateAvailable() const { return controller_ && controller_->isUpdateAvailable(); }
QString AppUpdatesQml::latestVersion() const { return controller_ ? controller_->latestVersionText() : QString(); }
void AppUpdatesQml::openUpdate() {
    if (controller_) controller_->openUpdate();
}

void SupportActionsQml::setAppRatings(RatingRequestService *ratings) { g_ratings = ratings; }
void SupportActionsQml::setAppDevice(DeviceInfoService *device) { g_device = device; }

void SupportActionsQml::openReviewPage(bool g2Tile) {
    QPointer<RatingRequestService> rating = g_ratings;
    if (!rating) return;
    // The tap is recorded before the page is opened, so the record stands even when opening fails.
    // The G2 tile adds a second argument to tell the two listings apart.
    if (g2Tile) {
        rating->recordStoreListingOpened(QStringLiteral("settings"), QStringLiteral("g2"));
        fireAndForget(rating->openG2ReviewPage(), QStringLiteral("The review page could not be opened"));
    } else {
        rating->recordStoreListingOpened(QStringLiteral("settings"));
        fireAndForget(rating->openAppStoreRatingPage(), QStringLiteral("The review page could not be opened"));
    }
}

void SupportActionsQml::resetDeviceId() {
    QPointer<DeviceInfoService> device = g_device;
    if (!device) return;
    fireAndForget(device->confirmAndResetDeviceId(), QStringLiteral("The device id reset failed"));
}

#include "shell/settings_wiring.h"

#include "features/chat/feedback_controller.h"
#include "features/periphery/device_info_service.h"
#include "features/periphery/tray_service.h"

namespace {

class AppDeviceIdentity final : public settings_ports::DeviceIdentity {
public:
    explicit AppDeviceIdentity(DeviceInfoService *device) : DeviceIdentity(device), device_(device) {}
    QCoro::Task<QString> deviceId() override { return device_->getDeviceId(); }
    QCoro::Task<bool> confirmAndResetDeviceId() override { return device_->confirmAndResetDeviceId(); }

private:
    DeviceInfoService *device_;
};

class AppTrayControl final : public settings_ports::TrayControl {
public:
    explicit AppTrayControl(TrayService *tray) : TrayControl(tray), tray_(tray) {}
    bool isShown() const override { return tray_->isTrayInitialized(); }
    void show() override { tray_->initializeTray(); }
    void hide() override { tray_->destroyTray(); }
    QCoro::Task<void> quit() override { return tray_->quitApp(); }

private:
    TrayService *tray_;
};

class AppSuggestionSettings final : public settings_ports::SuggestionSettings {
public:
    explicit AppSuggestionSettings(FeedbackController *feedback) : SuggestionSettings(feedback), feedback_(feedback) {
        connect(feedback, &FeedbackController::feedbackFrequencyChanged, this, &SuggestionSettings::changed);
        connect(feedback, &FeedbackController::notificationsEnabledChanged, this, &SuggestionSettings::changed);
    }
    int frequency() const override { return feedback_->feedbackFrequency(); }
    void setFrequency(int value) override { feedback_->setFeedbackFrequency(value); }
    bool alerts() const override { return feedback_->notificationsEnabled(); }
    QCoro::Task<void> setAlerts(bool value) override { return feedback_->setNotificationsEnabled(value); }

private:
    FeedbackController *feedback_;
};

}  // namespace

namespace settings_wiring {

settings_ports::DeviceIdentity *deviceIdentity(DeviceInfoService *device) {
    return device ? new AppDeviceIdentity(device) : nullptr;
}
settings_ports::TrayControl *trayControl(TrayService *tray) { return tray ? new AppTrayControl(tray) : nullptr; }
settings_ports::SuggestionSettings *suggestionSettings(FeedbackController *feedback) {
    return feedback ? new AppSuggestionSettings(feedback) : nullptr;
}

}  // namespace settings_wiring

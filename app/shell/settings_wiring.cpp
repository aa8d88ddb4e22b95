#include "shell/settings_wiring.h"

#include "features/chat/feedback_controller.h"
#include "features/live_session/local_session_settings_controller.h"
#include "features/meeting_types/ports.h"
#include "features/periphery/device_info_service.h"
#include "features/periphery/tray_service.h"
#include "features/settings/picker_visibility_service.h"
#include "shell/dashboard_controller.h"

#include "firebase/auth.h"
#include "firebase/firebase_app.h"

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

class AppDashboardChoice final : public settings_ports::DashboardChoice {
public:
    explicit AppDashboardChoice(DashboardController *dashboard) : DashboardChoice(dashboard), dashboard_(dashboard) {
        connect(dashboard, &DashboardController::meetingTypesChanged, this, &DashboardChoice::meetingTypesChanged);
        connect(dashboard, &DashboardController::currentMeetingTypeChanged, this, &DashboardChoice::currentMeetingTypeChanged);
    }
    const QList<MeetingType> &meetingTypes() const override { return dashboard_->meetingTypes(); }
    const MeetingType &currentMeetingType() const override { return dashboard_->currentMeetingType(); }
    QCoro::Task<void> setCurrentMeetingType(MeetingType type) override {
        return dashboard_->setCurrentMeetingType(std::move(type));
    }
    QString currentMeetingLanguage() const override { return dashboard_->currentMeetingLanguage(); }
    QCoro::Task<void> updateTranslations(QString code) override { return dashboard_->updateTranslations(std::move(code)); }

private:
    DashboardController *dashboard_;
};

class AppSessionPreferences final : public settings_ports::SessionPreferences {
public:
    explicit AppSessionPreferences(LocalSessionSettingsController *settings)
        : SessionPreferences(settings), settings_(settings) {
        for (auto signal : {&LocalSessionSettingsController::alwaysQuickStartChanged,
                            &LocalSessionSettingsController::autoPauseOnInactivityEnabledChanged,
                            &LocalSessionSettingsController::autoPauseOnInactivityMinutesChanged,
                            &LocalSessionSettingsController::meetingEndPromptsEnabledChanged})
            connect(settings, signal, this, &SessionPreferences::changed);
    }
    bool alwaysQuickStart() const override { return settings_->alwaysQuickStart(); }
    QCoro::Task<void> setAlwaysQuickStart(bool enabled) override { return settings_->setAlwaysQuickStart(enabled); }
    bool autoPauseEnabled() const override { return settings_->autoPauseOnInactivityEnabled(); }
    QCoro::Task<void> setAutoPauseEnabled(bool enabled) override {
        return settings_->setAutoPauseOnInactivityEnabled(enabled);
    }
    int autoPauseMinutes() const override { return settings_->autoPauseOnInactivityMinutes(); }
    QCoro::Task<void> setAutoPauseMinutes(int minutes) override {
        return settings_->setAutoPauseOnInactivityMinutes(minutes);
    }
    bool meetingEndPromptsEnabled() const override { return settings_->meetingEndPromptsEnabled(); }
    QCoro::Task<void> setMeetingEndPromptsEnabled(bool enabled) override {
        return settings_->setMeetingEndPromptsEnabled(enabled);
    }

private:
    LocalSessionSettingsController *settings_;
};

// The stand-in `Made` of `service` behind `Port`: the one made before, or a new one.
template <class Port, class Made, class Service>
Port *standIn(Service *service) {
    if (!service) return nullptr;
    if (Port *made = service->template findChild<Port *>(QString(), Qt::FindDirectChildrenOnly)) return made;
    return new Made(service);
}

}  // namespace

namespace settings_wiring {

settings_ports::DeviceIdentity *deviceIdentity(DeviceInfoService *device) {
    return standIn<settings_ports::DeviceIdentity, AppDeviceIdentity>(device);
}
settings_ports::TrayControl *trayControl(TrayService *tray) { return standIn<settings_ports::TrayControl, AppTrayControl>(tray); }
settings_ports::SuggestionSettings *suggestionSettings(FeedbackController *feedback) {
    return standIn<settings_ports::SuggestionSettings, AppSuggestionSettings>(feedback);
}
settings_ports::DashboardChoice *dashboardChoice(DashboardController *dashboard) {
    return standIn<settings_ports::DashboardChoice, AppDashboardChoice>(dashboard);
}
settings_ports::SessionPreferences *sessionPreferences(LocalSessionSettingsController *settings) {
    return standIn<settings_ports::SessionPreferences, AppSessionPreferences>(settings);
}

PickerVisibilityDialogs::Environment pickerDialogsEnvironment(const QPointer<DashboardController> &followed) {
    const QPointer<DashboardController> *dashboard = &followed;
    PickerVisibilityDialogs::Environment e;
    e.currentUid = [] {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        return app ? app->auth().currentUid() : QString();
    };
    e.store = [] { return &PickerVisibilityService::instance(); };
    e.meetingLanguage = [dashboard]() -> std::optional<QString> {
        const DashboardController *board = dashboard->data();
        if (!board || board->currentMeetingLanguage().isEmpty()) return std::nullopt;
        return board->currentMeetingLanguage();
    };
    e.dashboard = [dashboard] { return dashboardChoice(dashboard->data()); };
    e.customTypes = [] { return meeting_types::listedCustomSessionTypes(); };
    return e;
}

}  // namespace settings_wiring

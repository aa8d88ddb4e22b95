#pragma once

// What the live session services reach in the running App: the signed-in account and its
// regional database, the cloud-sync switch, this installation's identity, the package version,
// the upload decision of the session store and the live session controller start-up made.
#include "features/capture/audio_manager_ports.h"
#include "features/live_session/active_session_controller.h"
#include "features/live_session/inactivity_ui_coordinator.h"
#include "features/live_session/session_tracker.h"
#include "shell/start_sheet_wiring.h"

#include <QPointer>

#include <memory>
#include <optional>

class AccountDatabase;
class AttachmentService;
class AudioManager;
class CloudSyncController;
class DeviceInfoService;
class DashboardController;
class InactivityMonitor;
class LiveActivityService;
class LocalSessionSettingsController;
class NotificationService;
class RealtimeSyncService;
class RemoteSessionFollow;
class SessionController;
class SessionHistoryController;
class SessionLiveActivityHandler;
class STTProviderManager;
class UserRepository;
class WhisperEngine;

namespace live_session_wiring {

// What the live session's wiring reaches that start-up makes after it has handed the wiring out
// (the live session port and the device identity are made once per process, before any of these):
// start-up names each here once it is made. One not named yet, or gone, reads as absent.
struct LiveSessionServices {
    QPointer<DeviceInfoService> device;
    QPointer<SessionHistoryController> history;  // the tracker's local database
    QPointer<AttachmentService> attachments;     // the photos added to the captured session
    QPointer<WhisperEngine> whisper;             // the live session port's transcript
    QPointer<SessionController> session;
    QPointer<NotificationService> notifications;  // auto-pause's notifications
};
// The App's one holder of them.
LiveSessionServices &liveSessionServices();

SessionTrackerEnvironment trackerEnvironment();
// The cross-device guard's collaborators; `cloudSync` is watched for its switch.
ActiveSessionController::Environment activeSessionEnvironment(CloudSyncController &cloudSync);
// This installation's identity as the named device identity service keeps it: its id (a reset
// there is seen at once) and the device label.
std::shared_ptr<SessionDeviceIdentity> deviceIdentity();
// Auto-pause's collaborators: the inactivity `monitor`, the local session settings, `audio` for
// its cloud flag, `providers` for the selected speech provider and Whisper's voice-activity
// detection, and the notification service once named.
InactivityUiCoordinator::Environment inactivityEnvironment(STTProviderManager &providers, AudioManager *audio, InactivityMonitor *monitor,
                                                           LocalSessionSettingsController *localSettings);
// The local row id of the controller's current session id text; none when absent or not a number.
std::optional<qint64> parseSessionRowId(const std::optional<QString> &id);
// The live session controller once named (none before: no session).
std::shared_ptr<LiveSessionPort> liveSession();
// Session actions from outside the live session's controls that name no controller of their own
// reach `controller`; a meeting reminder reads the account's regional database from `accountDatabase`.
void routeSessionActionsTo(SessionController *controller, std::shared_ptr<AccountDatabase> accountDatabase);
// The live session views' view of the follow of another device's session: made once, a child of
// `service`.
RemoteSessionFollow *remoteSessionFollow(RealtimeSyncService &service);
// The start sheet's view of `dashboard`: made once, a child of the dashboard.
StartSheetController::Dashboard *startSheetDashboard(DashboardController &dashboard);
// The start sheet's view of the App's picker visibility store.
std::shared_ptr<start_sheet_wiring::AppPickerVisibility> startSheetPickerVisibility();
// The start sheet's neighbours in the running App, each followed while it lives: the dashboard, the
// live session controller, the cloud-sync switch, the speech provider manager, the session history
// store and the user repository.
std::shared_ptr<start_sheet_wiring::AppNeighbours> startSheetNeighbours(DashboardController &dashboard, SessionController &session,
                                                                          CloudSyncController &cloudSync, STTProviderManager &providers,
                                                                          SessionHistoryController &history, UserRepository &users);
// Where the audio manager notes the recording's path: the current row of `history` and its write.
std::shared_ptr<capture::SessionRowAccess> captureSessionRows(SessionHistoryController &history);
// The live session's stop dialog as the audio manager's recovery-failed dialog opens it. The
// audio manager is made before the session controller, which start-up names here once it is made.
class SessionStopDialog final : public capture::StopDialogOpener {
public:
    void setSessionController(SessionController *session);
    void openStopDialog() override;

private:
    QPointer<SessionController> session_;
};
// Lets live activity buttons reach `controller`: a coordinator of the host's actions over the live
// activity service and the session's handler, and the live-activity settings followed, started
// without waiting (skipped, with a log line, when the service or its handler is gone by then).
void startLiveActivityIntegration(SessionController &controller, SessionHistoryController &history, LiveActivityService &service,
                                  SessionLiveActivityHandler &handler);

}  // namespace live_session_wiring

#pragma once

// The details overlay's sources over the App's services (session_details_wiring.cpp).
#include <QPointer>

class AccountSettingsController;
class ActiveSessionController;
class AiProcessingController;
class AttachmentService;
class CustomSessionTypeController;
class DashboardController;
class HighlightController;
class MeetingMinutesService;
class OrgCloudSyncPolicyService;
class PickerVisibilityService;
class QObject;
class RatingRequestService;
class RealtimeSyncService;
class ReferralPromptService;
class SessionContextController;
class SessionController;
class SessionDetailsSources;
class SessionHistoryController;
class TodoExportService;
class TranscriptCleanerController;
class UserRepository;

// The services the sources follow, as the shell holds them when it makes the sources: AppShell::bind
// makes new sources whenever one of them comes or goes. A service the App has not registered is null.
struct SessionDetailsServices {
    QPointer<ActiveSessionController> active;
    QPointer<SessionController> live;
    QPointer<RealtimeSyncService> follower;
    QPointer<SessionHistoryController> store;
    QPointer<HighlightController> highlights;
    QPointer<AiProcessingController> ai;
    QPointer<SessionContextController> contexts;
    QPointer<CustomSessionTypeController> types;
    QPointer<DashboardController> dashboard;
    QPointer<PickerVisibilityService> pickers;
};

namespace session_details_wiring {

// The services the sources use without following them, as the latest start-up built them: the
// sources are made before start-up ends and are not made again when these come, so each start-up
// installs them here once it built them all. One that is missing is skipped.
struct LateServices {
    QPointer<RatingRequestService> rating;
    QPointer<ReferralPromptService> referral;
    QPointer<AttachmentService> attachments;
    QPointer<TodoExportService> todoExports;
    QPointer<UserRepository> users;
    QPointer<MeetingMinutesService> minutes;
    QPointer<AccountSettingsController> account;
    QPointer<OrgCloudSyncPolicyService> teamPolicy;
    QPointer<TranscriptCleanerController> cleaner;
};
void installLateServices(const LateServices &services);

// The App's sources over `services`; the caller owns them (through `parent` when given).
SessionDetailsSources *createSources(SessionDetailsServices services, QObject *parent = nullptr);

}  // namespace session_details_wiring

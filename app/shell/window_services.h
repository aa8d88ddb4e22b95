#pragma once

// The services the window's shell binds to and stops at the end, named by start-up as it makes each
// (and again on each run). One absent or gone reads as the service's absence; each naming, and the
// deletion of a named one, tells the shell to bind again.
#include <QObject>
#include <QPointer>

class ActiveSessionController;
class AiProcessingController;
class ApplicationMeetingPrompter;
class AttachmentService;
class AuthenticationRepository;
class CalendarMeetingPrompter;
class ConversationHistoryController;
class CustomSessionTypeController;
class DashboardController;
class EmbeddingService;
class HighlightController;
class LocalSessionSettingsController;
class MeetingPromptCoordinator;
class PickerVisibilityService;
class RealtimeSyncService;
class ReferenceAnswerService;
class SessionContextController;
class SessionController;
class SessionHistoryController;
class SharedTopicController;
class SidebarController;
class TopicController;
class TranscriptScreen;

struct WindowServices {
    QPointer<DashboardController> dashboard;
    QPointer<SidebarController> sidebar;
    QPointer<SessionController> session;
    QPointer<HighlightController> highlights;
    QPointer<TranscriptScreen> transcriptScreen;
    QPointer<ActiveSessionController> active;
    QPointer<RealtimeSyncService> follower;
    QPointer<SessionHistoryController> store;
    QPointer<LocalSessionSettingsController> sessionSettings;
    QPointer<AiProcessingController> ai;
    QPointer<SessionContextController> contexts;
    QPointer<CustomSessionTypeController> types;
    QPointer<PickerVisibilityService> pickers;
    QPointer<ConversationHistoryController> liveChat;
    QPointer<TopicController> topics;
    QPointer<SharedTopicController> teamTopics;
    // Present while the account start-up owns what follows a sign-in.
    QPointer<AuthenticationRepository> authentication;
    // What a quit stops: the background AI work and the meeting prompts.
    QPointer<ReferenceAnswerService> referenceAnswers;
    QPointer<AttachmentService> attachments;
    QPointer<EmbeddingService> embedding;
    QPointer<MeetingPromptCoordinator> meetingPrompts;
    QPointer<ApplicationMeetingPrompter> appPrompter;
    QPointer<CalendarMeetingPrompter> calendarPrompter;
};

class WindowServicesHost final : public QObject {
    Q_OBJECT
public:
    static WindowServicesHost &app();
    const WindowServices &services() const { return services_; }

    // Names `service` in `field` and returns it.
    template <class T, class S>
    S *name(QPointer<T> WindowServices::*field, S *service) {
        services_.*field = service;
        if (service) connect(service, &QObject::destroyed, this, &WindowServicesHost::changed, Qt::UniqueConnection);
        emit changed();
        return service;
    }
    // Forgets every service named (a new run names its own).
    void clear() {
        services_ = WindowServices{};
        emit changed();
    }

signals:
    void changed();

private:
    WindowServices services_;
};

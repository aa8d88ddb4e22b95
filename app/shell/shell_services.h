#pragma once

// The services the window's shell binds to and stops at the end, and that the wirings of the screens
// the QML engine makes read, named by start-up as it makes each (and again on each run). One absent
// or gone reads as the service's absence; each naming, and the deletion of a named one, tells the
// shell to bind again.
#include <QObject>
#include <QPointer>

class AccountSettingsController;
class ActiveSessionController;
class AiProcessingController;
class ApplicationMeetingPrompter;
class AttachmentService;
class AuthenticationRepository;
class CalendarMeetingPrompter;
class CloudSyncController;
class ConversationHistoryController;
class CustomSessionTypeController;
class CustomVocabularyController;
class DashboardController;
class EmbeddingService;
class HighlightController;
class ImportRunCoordinator;
class LocalSessionSettingsController;
class MeetingPromptCoordinator;
class MeetingSummaryService;
class PersonalizationStore;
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
class TrayService;
class UserRepository;
class WebhookEventService;
class WhisperEngine;

struct ShellServices {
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
    // What the screens' wirings read.
    QPointer<ImportRunCoordinator> imports;
    QPointer<MeetingSummaryService> summaries;
    QPointer<WhisperEngine> whisper;
    QPointer<UserRepository> users;
    QPointer<TrayService> tray;
    QPointer<WebhookEventService> webhookEvents;
    QPointer<AccountSettingsController> accountSettings;
    QPointer<PersonalizationStore> personalization;
    QPointer<CustomVocabularyController> vocabulary;
    QPointer<CloudSyncController> cloudSync;
};

class ShellServicesHost final : public QObject {
    Q_OBJECT
public:
    static ShellServicesHost &app();
    const ShellServices &services() const { return services_; }

    // Start-up writes what it made into naming(), then calls named(): the shell binds again and
    // follows each named service's deletion.
    ShellServices &naming() { return services_; }
    void named();
    // Names `service` in `field` at once and returns it (for a caller that names one alone).
    template <class T, class S>
    S *name(QPointer<T> ShellServices::*field, S *service) {
        services_.*field = service;
        named();
        return service;
    }
    // Forgets every service named (a new run names its own).
    void clear() {
        services_ = ShellServices{};
        emit changed();
    }

signals:
    void changed();

private:
    ShellServices services_;
};

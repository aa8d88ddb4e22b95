/*
 * Keeps the one process-wide record of the services start-up has made and tells its listeners when
 * that record changes. Start-up fills the fields through naming() and then calls named(), which
 * watches each service present for deletion and emits changed(). Listeners such as the sidebar
 * lists answer by reading services() again and comparing pointers, so a signal that brings them
 * nothing new costs little.
 */
#include "shell/shell_services.h"

// The named services are followed as QObjects; their types are complete here.
#include "features/accounts/account_settings_controller.h"
#include "features/accounts/authentication_repository.h"
#include "features/accounts/user_repository.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/attachments/attachment_service.h"
#include "features/attachments/embedding_service.h"
#include "features/attachments/reference_answer_service.h"
#include "features/chat/conversation_history_controller.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "features/cloud/personalization_store.h"
#include "features/highlights/highlight_controller.h"
#include "features/history/realtime_sync_service.h"
#include "features/history/session_history_controller.h"
#include "features/import/import_run_coordinator.h"
#include "features/live_session/active_session_controller.h"
#include "features/live_session/local_session_settings_controller.h"
#include "features/live_session/session_controller.h"
#include "features/meeting_ai/meeting_summary_service.h"
#include "features/meeting_prompts/application_meeting_prompter.h"
#include "features/meeting_prompts/calendar_meeting_prompter.h"
#include "features/meeting_prompts/meeting_prompt_coordinator.h"
#include "features/meeting_types/custom_session_type_controller.h"
#include "features/notifications/webhook_event_service.h"
#include "features/periphery/tray_service.h"
#include "features/sessions/session_context_controller.h"
#include "features/sessions/transcript_screen.h"
#include "features/settings/picker_visibility_service.h"
#include "features/speech/engines/whisper_engine.h"
#include "features/topics/shared_topic_controller.h"
#include "features/topics/topic_controller.h"
#include "shell/dashboard_controller.h"
#include "shell/sidebar_controller.h"

#include <QObject>

// The host is built on the first call and then shared, so a listener may connect to it before any
// service has been named.
ShellServicesHost &ShellServicesHost::app() {
    static ShellServicesHost host;
    return host;
}

void ShellServicesHost::named() {
    const ShellServices &s = services_;
    // Each field of ShellServices has to appear here too: one left out could still be read, but
    // its deletion would not emit changed(). The upcasts to QObject need the complete types
    // included above.
    const QObject *all[] = {s.dashboard.data(), s.sidebar.data(), s.session.data(), s.highlights.data(), s.transcriptScreen.data(), s.active.data(), s.follower.data(), s.store.data(), s.sessionSettings.data(), s.ai.data(), s.contexts.data(), s.types.data(), s.pickers.data(), s.liveChat.data(), s.topics.data(), s.teamTopics.data(), s.authentication.data(), s.referenceAnswers.data(), s.attachments.data(), s.embedding.data(), s.meetingPrompts.data(), s.appPrompter.data(), s.calendarPrompter.data(), s.imports.data(), s.summaries.data(), s.whisper.data(), s.users.data(), s.tray.data(), s.webhookEvents.data(), s.accountSettings.data(), s.personalization.data(), s.vocabulary.data(), s.cloudSync.data()};
    // Fields not yet filled are skipped. Start-up calls named() repeatedly, and the unique
    // connection keeps one deletion from signalling several times. Qt clears QPointers before it
    // emits destroyed, so a listener already reads null for the deleted service.
    for (const QObject *service : all)
        if (service) connect(service, &QObject::destroyed, this, &ShellServicesHost::changed, Qt::UniqueConnection);
    emit changed();
}

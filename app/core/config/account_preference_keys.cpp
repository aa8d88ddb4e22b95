/*
 * Clears an account's preferences in two passes: first the fixed keys, then those that share only
 * a prefix and so must be searched for among the store's own keys.
 */
#include "account_preference_keys.h"

#include "runtime/preferences_store.h"

#include <QStringList>

#include <array>

namespace {

// Per-account keys removed at sign-out, in this order.
constexpr std::array<const char *, 24> kUserDataKeys{
    "custom_vocabulary_terms",
    "custom_vocabulary_enabled",
    "calendar_connected",
    "calendar_account_email",
    "calendar_connect_card_dismissed",
    "calendar_connect_card_shown_logged",
    "auto_detect_meetings_enabled",
    "detect_meeting_app_activity_enabled",
    "ignored_meeting_activity_apps",
    "use_calendar_context_in_ai",
    "meeting_detection.dismissed",
    "pending_session_id",
    "paused_session_id",
    "session_state",
    "paused_audio_path",
    "session_start_time",
    "total_paused_time",
    "pause_start_time",
    "session_metadata",
    "live_activity_activity_id",
    "live_activity_meeting_id",
    "live_activity_session_state",
    "live_activity_last_action_key",
    "cloudSyncEnabled",
};
constexpr const char *kTeamDisclosurePrefix = "team_session_publication_disclosed_v1:";

}  // namespace

std::optional<QString> account_preference_keys::removeFrom(PreferencesStore &store) {
    // Taken before the first removal, so the second pass walks a list that the removals do not
    // change.
    const QStringList snapshot = store.keys();
    for (const char *key : kUserDataKeys) {
        // Absent keys are skipped, so a returned key is one the store held and refused to remove.
        if (!store.contains(key)) continue;
        if (!store.remove(key)) return QString::fromLatin1(key);
    }
    for (const QString &key : snapshot) {
        if (!key.startsWith(QLatin1String(kTeamDisclosurePrefix))) continue;
        // The snapshot may name keys that are gone by now, so the store is asked again.
        if (store.contains(key) && !store.remove(key)) return key;
    }
    return std::nullopt;
}

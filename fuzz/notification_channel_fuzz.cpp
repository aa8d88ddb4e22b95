// The host's calls on the notification channel as the App reads them: JSON text through the
// bounded parse, turned into the channel's values, read as an "onNotificationAction" answer and as
// an "onSuggestionPreferenceChanged" change. A refused answer is an std::invalid_argument and
// nothing else; an answer that reads names a notification.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/notifications/global_notification_service.h"
#include "runtime/json_variant.h"

#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const auto json = JsonVariant::parseText(std::string(in.rest()));
    if (!json) return 0;
    const QVariant argument = JsonVariant::toVariant(*json);
    try {
        const auto answer = GlobalNotificationService::dispositionFromWire(argument);
        if (answer && answer->notificationId.isEmpty()) std::abort();
    } catch (const std::invalid_argument &) {
    }
    const auto change = GlobalNotificationService::suggestionPreferenceFromWire(argument);
    if (const auto *f = change ? std::get_if<SuggestionFeedbackFrequencyChange>(&*change) : nullptr) {
        if (f->threshold != 0 && (f->threshold < 3 || f->threshold > 5)) std::abort();
    }
    return 0;
}

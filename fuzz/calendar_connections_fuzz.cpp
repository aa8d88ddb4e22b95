// What the cloud says about calendar connections, read as the App reads it: the first byte chooses
// the reader, the rest is JSON text through the bounded parse, turned into document values.
// - 0: the calendar fields of a user document: never fails; an e-mail only when connected, extra
//   account ids unique, never "primary" nor blank, an attempt only with a non-blank id.
// - 1: a next-event answer: one event with its concurrent events one level deep, or refused with
//   CalendarEventParseError.
// - 2: a host device-calendar event map: none, or an event whose keys are 64 hex digits.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "core/models/calendar_connection_state.h"
#include "features/calendar/device_calendar_service.h"
#include "features/calendar/google_calendar_auth.h"
#include "runtime/json_variant.h"

#include <QSet>
#include <QVariant>

#include <cstdlib>

namespace {

using Json = nlohmann::ordered_json;

firebase::Value toValue(const Json &j) {
    if (j.is_object()) {
        firebase::Map m;
        for (auto it = j.begin(); it != j.end(); ++it) m.set(QString::fromStdString(it.key()), toValue(it.value()));
        return firebase::Value(std::move(m));
    }
    if (j.is_array()) {
        firebase::Array a;
        for (const Json &e : j) a.push_back(toValue(e));
        return firebase::Value(std::move(a));
    }
    if (j.is_boolean()) return firebase::Value(j.get<bool>());
    if (j.is_number_integer()) return firebase::Value(qint64(j.get<std::int64_t>()));
    if (j.is_number()) return firebase::Value(j.get<double>());
    if (j.is_string()) return firebase::Value(QString::fromStdString(j.get<std::string>()));
    return firebase::Value();
}

void checkDocument(const firebase::Map &doc) {
    const CalendarConnectionState s = CalendarConnectionState::fromDocument(&doc);
    if (s.email && (!s.connected || s.email->isEmpty())) std::abort();
    if (s.reconnectRequired && s.provider != CalendarProvider::microsoft) std::abort();
    QSet<QString> ids;
    for (const CalendarAccount &a : s.extraAccounts) {
        if (a.id == QLatin1String("primary") || a.id.trimmed().isEmpty() || ids.contains(a.id)) std::abort();
        if (a.email && a.email->isEmpty()) std::abort();
        ids.insert(a.id);
    }
    if (s.connectAttempt && (s.connectAttempt->id.trimmed().isEmpty() ||
                             (s.connectAttempt->targetConnectionId && s.connectAttempt->targetConnectionId->isEmpty())))
        std::abort();
    const auto accounts = s.accounts();
    if (s.connected != (!accounts.empty() && accounts.front().id == QLatin1String("primary"))) std::abort();
    if (CalendarConnectionState::fromDocument(&doc) != s) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t reader = in.byte() % 3;
    const auto json = JsonVariant::parseText(std::string(in.rest()));
    if (!json || !json->is_object()) return 0;
    const firebase::Value value = toValue(*json);
    if (reader == 0) {
        checkDocument(value.map());
    } else if (reader == 1) {
        try {
            const auto event = GoogleCalendarAuth::nextEventFromAnswer(value.map());
            if (event)
                for (const CalendarEventPreview &c : event->concurrentEvents)
                    if (!c.concurrentEvents.empty()) std::abort();
        } catch (const CalendarEventParseError &) {
            // A mistyped event: the poll logs it and goes on.
        }
    } else {
        const QVariant map = JsonVariant::toVariant(*json);
        if (const auto event = DeviceCalendarService::previewFromDevice(map.toMap()))
            for (const QString &key : event->meetingKeys)
                if (key.size() != 64) std::abort();
    }
    return 0;
}

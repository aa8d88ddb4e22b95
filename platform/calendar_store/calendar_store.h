#pragma once

// The desktop's calendar store as the host sees it: its calendars, the occurrences of their events
// in a time window and a note when anything in it changes. The store's client library and its own
// libraries stay behind this interface, in a layer the host loads on first use (see
// eds_calendar_store.h for the one implementation).
#include "calendar_store/calendar_store_types.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace calendar_store {

// Why a read gave nothing: the store is absent, stopped answering or the read was cancelled.
struct Failure {
    QString message;
};

template <typename T>
using Answer = std::variant<T, Failure>;

// A handle on one queued or running call: cancel() makes it answer a Failure as soon as it can.
class Call {
public:
    virtual ~Call() = default;
    virtual void cancel() = 0;
};

// Every call answers `done` on a thread of the store's own, never on the caller's.
class CalendarStore {
public:
    virtual ~CalendarStore() = default;

    // Whether the store's registry answers; opens no calendar.
    virtual std::shared_ptr<Call> available(std::function<void(Answer<bool>)> done) = 0;
    // The enabled calendars (event lists), in the order the registry gives them.
    virtual std::shared_ptr<Call> calendars(std::function<void(Answer<std::vector<Calendar>>)> done) = 0;
    // The occurrences overlapping [startMs, endMs) of every enabled calendar not in `excluded`,
    // sorted by start; cancelled occurrences left out.
    virtual std::shared_ptr<Call> events(qint64 startMs, qint64 endMs, QStringList excluded,
                                         std::function<void(Answer<std::vector<Event>>)> done) = 0;
    // The occurrence of the item `id` (as Event::id gives it) that starts at `startMs`, if any.
    virtual std::shared_ptr<Call> event(QString id, qint64 startMs, QStringList excluded,
                                        std::function<void(Answer<std::optional<Event>>)> done) = 0;

    // Called on the store's thread whenever a calendar or an event of the store changed (after a
    // first read has connected to it). Set it before the first call.
    virtual void setChangeHandler(std::function<void()> changed) = 0;
};

// Whether the session bus the environment names has the store's source registry and calendar
// factory, running or startable. Asks the bus only (no library of the store is needed); at most
// `timeoutMs` of waiting in all, so that start-up is not held.
bool storeReachable(int timeoutMs = 500);

// The layer's factory, exported by name from its library: a new store, owned by the caller.
using CreateStore = CalendarStore *();
inline constexpr const char *kCreateStoreSymbol = "rozi_calendar_store_create";

}  // namespace calendar_store

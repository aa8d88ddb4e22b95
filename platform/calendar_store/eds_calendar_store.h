#pragma once

// The desktop's calendar store (Evolution Data Server over the session bus): its calendars, the
// occurrences of their events in a time window (recurrences expanded by the store's library) and a
// note when anything in it changes. Every call of the store's client library runs on one thread of
// this object's own; answers arrive there too, so a store that stops answering never holds the
// caller's thread. A call the caller gives up on is cancelled.
#include "calendar_store/calendar_store_types.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <variant>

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

class EdsCalendarStore {
public:
    EdsCalendarStore();
    ~EdsCalendarStore();
    EdsCalendarStore(const EdsCalendarStore &) = delete;
    EdsCalendarStore &operator=(const EdsCalendarStore &) = delete;

    // Whether the session bus the environment names has the store's source registry and calendar
    // factory, running or startable. Asks the bus only; at most `timeoutMs` of waiting in all, so
    // that start-up is not held.
    static bool reachable(int timeoutMs = 500);

    // Whether the store's registry answers; opens no calendar.
    std::shared_ptr<Call> available(std::function<void(Answer<bool>)> done);
    // The enabled calendars (event lists), in the order the registry gives them.
    std::shared_ptr<Call> calendars(std::function<void(Answer<std::vector<Calendar>>)> done);
    // The occurrences overlapping [startMs, endMs) of every enabled calendar not in `excluded`,
    // sorted by start; cancelled occurrences left out.
    std::shared_ptr<Call> events(qint64 startMs, qint64 endMs, QStringList excluded, std::function<void(Answer<std::vector<Event>>)> done);
    // The occurrence of the item `id` (as Event::id gives it) that starts at `startMs`, if any.
    std::shared_ptr<Call> event(QString id, qint64 startMs, QStringList excluded, std::function<void(Answer<std::optional<Event>>)> done);

    // Called on the store's thread whenever a calendar or an event of the store changed (after a
    // first read has connected to it). Set it before the first call.
    void setChangeHandler(std::function<void()> changed);

private:
    struct Worker;
    std::unique_ptr<Worker> worker_;
};

}  // namespace calendar_store

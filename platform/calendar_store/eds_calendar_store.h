#pragma once

// The desktop's calendar store (Evolution Data Server over the session bus): its calendars, the
// occurrences of their events in a time window (recurrences expanded by the store's library) and a
// note when anything in it changes. Every call of the store's client library runs on one thread of
// this object's own; answers arrive there too, so a store that stops answering never holds the
// caller's thread. A call the caller gives up on is cancelled.
#include "calendar_store/calendar_store.h"

namespace calendar_store {

class EdsCalendarStore final : public CalendarStore {
public:
    EdsCalendarStore();
    ~EdsCalendarStore() override;
    EdsCalendarStore(const EdsCalendarStore &) = delete;
    EdsCalendarStore &operator=(const EdsCalendarStore &) = delete;

    static bool reachable(int timeoutMs = 500) { return storeReachable(timeoutMs); }

    std::shared_ptr<Call> available(std::function<void(Answer<bool>)> done) override;
    std::shared_ptr<Call> calendars(std::function<void(Answer<std::vector<Calendar>>)> done) override;
    std::shared_ptr<Call> events(qint64 startMs, qint64 endMs, QStringList excluded,
                                 std::function<void(Answer<std::vector<Event>>)> done) override;
    std::shared_ptr<Call> event(QString id, qint64 startMs, QStringList excluded,
                                std::function<void(Answer<std::optional<Event>>)> done) override;
    void setChangeHandler(std::function<void()> changed) override;

private:
    struct Worker;
    std::unique_ptr<Worker> worker_;
};

}  // namespace calendar_store

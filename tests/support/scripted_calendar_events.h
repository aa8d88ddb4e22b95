#pragma once

// The calendar side as the meeting prompts read it, scripted: the cloud's next event (answered at
// once or held until the test releases it), the cloud connections and the device events.
#include "features/calendar/ports.h"
#include "runtime/async_event.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace rozi::test {

class ScriptedNextEvents final : public calendar::NextEventSource {
public:
    // The answer of every query; `failWith` makes them throw instead.
    std::optional<CalendarEventPreview> next;
    // Answers of queries naming one event, by event id; those not listed get `next`.
    std::function<std::optional<CalendarEventPreview>(const CalendarPickIdentity &)> byRef;
    std::optional<std::string> failWith;
    // While set, queries wait until release() is called.
    bool hold = false;
    std::vector<calendar::NextEventQuery> queries;

    QCoro::Task<std::optional<CalendarEventPreview>> fetchNextCalendarEventPreview(calendar::NextEventQuery query) override {
        queries.push_back(query);
        if (hold) {
            auto gate = gate_;
            co_await *gate;
        }
        if (failWith) throw std::runtime_error(*failWith);
        if (query.eventRef && byRef) co_return byRef(*query.eventRef);
        std::optional<CalendarEventPreview> answer = next;  // co_return of a member would move it out
        co_return answer;
    }
    void release() {
        hold = false;
        auto gate = std::move(gate_);
        gate_ = std::make_shared<AsyncEvent>();
        gate->set();
    }

private:
    std::shared_ptr<AsyncEvent> gate_ = std::make_shared<AsyncEvent>();
};

class ScriptedCloudConnections final : public calendar::CloudCalendarConnections {
public:
    bool connected = true;
    bool hasAnyAccount() const override { return connected; }
    QMetaObject::Connection onConnectionsChanged(QObject *, std::function<void()>) override { return {}; }
};

}  // namespace rozi::test

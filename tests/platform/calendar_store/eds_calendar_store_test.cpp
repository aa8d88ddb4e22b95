// The desktop calendar store's own thread: it closes at once whenever it goes, and every call it
// was handed answers exactly once.
#include "calendar_store/eds_calendar_store.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using calendar_store::Answer;
using calendar_store::EdsCalendarStore;
using calendar_store::Failure;

TEST(EdsCalendarStore, ClosesAtOnceAndAnswersEveryCallItWasHanded) {
    // A session bus that is not there: a call that runs fails fast instead of waiting for one.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/rozi-calendar-store-test");
    std::atomic<int> answered{0}, succeeded{0};
    int handed = 0;
    // Destroyed right after it was made, with none, one or several calls queued behind one another.
    for (int i = 0; i < 300; ++i) {
        EdsCalendarStore store;
        for (int c = 0; c < i % 3; ++c, ++handed)
            store.calendars([&](Answer<std::vector<calendar_store::Calendar>> answer) {
                ++answered;
                if (!std::holds_alternative<Failure>(answer)) ++succeeded;
            });
    }
    EXPECT_EQ(answered.load(), handed);
    EXPECT_EQ(succeeded.load(), 0);
}

}  // namespace

#pragma once

// Sets the process's local time zone (TZ) for a test and restores the previous one.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace rozi::test {

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char *zone) {
        if (const char *previous = std::getenv("TZ")) previous_ = previous;
        set(zone);
    }
    ~ScopedTimeZone() {
        if (previous_)
            setenv("TZ", previous_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

    static void set(const char *zone) {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    std::optional<std::string> previous_;
};

}  // namespace rozi::test

#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <optional>

namespace live_session {

// The recording-only floor of one live session: whether capture only records while speech-to-text
// is down, whether that happened at any point of the session, since when and for which reason.
class RecordingOnlyFloor {
public:
    bool isOn() const { return on_; }
    bool enteredThisSession() const { return enteredThisSession_; }
    const std::optional<QDateTime> &enteredAt() const { return enteredAt_; }
    const std::optional<QString> &reasonCode() const { return reasonCode_; }

    // Turns the floor on with the latest reason; a floor already on keeps its first entry time.
    // Answers whether it was on already.
    bool enter(const QString &reasonCode, const QDateTime &now) {
        const bool wasOn = on_;
        on_ = true;
        enteredThisSession_ = true;
        if (!wasOn) enteredAt_ = now;
        reasonCode_ = reasonCode;
        return wasOn;
    }
    // Turns the floor off and forgets its entry; the session still counts as having entered it.
    // Answers whether it was on.
    bool clear() {
        const bool wasOn = on_;
        on_ = false;
        enteredAt_.reset();
        reasonCode_.reset();
        return wasOn;
    }
    // A new session: the floor is off and was never entered.
    void reset() { *this = RecordingOnlyFloor{}; }
    // Whole seconds on the floor until `now`: 0 without an entry time, never negative, at most 2^32.
    qint64 durationSeconds(const QDateTime &now) const {
        if (!enteredAt_) return 0;
        return std::clamp<qint64>(enteredAt_->secsTo(now), 0, 4'294'967'296LL);
    }

private:
    bool on_ = false;
    bool enteredThisSession_ = false;
    std::optional<QDateTime> enteredAt_;
    std::optional<QString> reasonCode_;
};

}  // namespace live_session

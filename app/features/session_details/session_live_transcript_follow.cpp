#include "features/session_details/session_live_transcript_follow.h"

bool SessionLiveTranscriptFollow::report(double offset, double maxExtent, bool scrolling) {
    listAttached_ = true;
    offset_ = offset;
    maxExtent_ = maxExtent;
    jumpScheduled_ = false;
    const bool aboveEnd = offset < maxExtent - kFollowSlackPx;
    bool changed = false;
    if (showScrollToBottom_ != (maxExtent > 0 && aboveEnd)) {
        showScrollToBottom_ = maxExtent > 0 && aboveEnd;
        changed = true;
    }
    // The reader moved away from the end: stop following new live text.
    if (autoScroll_ && aboveEnd && !scrolling) {
        autoScroll_ = false;
        changed = true;
    }
    return changed;
}

bool SessionLiveTranscriptFollow::resume() {
    if (autoScroll_) return false;
    autoScroll_ = true;
    return true;
}

bool SessionLiveTranscriptFollow::toggle() {
    autoScroll_ = !autoScroll_;
    return autoScroll_;
}

bool SessionLiveTranscriptFollow::claimJump() {
    // At most one jump waits for the next frame.
    if (jumpScheduled_) return false;
    jumpScheduled_ = true;
    return true;
}

bool SessionLiveTranscriptFollow::pageShown() {
    // The list lays out on the next frame; its position then decides the jump-to-bottom button.
    if (!listAttached_) return false;
    showScrollToBottom_ = maxExtent_ > 0 && offset_ < maxExtent_ - kFollowSlackPx;
    return true;
}

bool SessionLiveTranscriptFollow::setShowDisclaimer(bool show) {
    if (show == showDisclaimer_) return false;
    showDisclaimer_ = show;
    return true;
}

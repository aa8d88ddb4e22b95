#pragma once

// Whether the details overlay's live transcript follows new text: the list's reported position,
// the jump-to-bottom button, the one jump that may wait for the next frame, and the transcript
// disclaimer. The overlay tells its observers of each change reported here.
class SessionLiveTranscriptFollow {
public:
    // How far above its end the live transcript may be scrolled and still follow new text.
    static constexpr double kFollowSlackPx = 50;

    bool autoScroll() const { return autoScroll_; }
    bool showScrollToBottom() const { return showScrollToBottom_; }
    bool showDisclaimer() const { return showDisclaimer_; }
    // New live text moves the list to its end: following, and the list reported a position.
    bool followsNewText() const { return autoScroll_ && listAttached_; }

    // The list reports its position; `scrolling` while a drag or fling runs. True when the button or
    // the following changed (a reader who moved away from the end stops following).
    bool report(double offset, double maxExtent, bool scrolling);
    // The jump-to-bottom button: follow again; true when it was not following.
    bool resume();
    // Turns following on or off; true when it is on now.
    bool toggle();
    // A jump to the end after the next frame: true unless one already waits.
    bool claimJump();
    // The transcript page came into view: true when the list reported a position, whose button
    // then follows it.
    bool pageShown();
    // True when the disclaimer's visibility changed.
    bool setShowDisclaimer(bool show);

private:
    bool autoScroll_ = true;
    bool showScrollToBottom_ = false;
    bool jumpScheduled_ = false;
    bool listAttached_ = false;
    double offset_ = 0;
    double maxExtent_ = 0;
    bool showDisclaimer_ = true;
};

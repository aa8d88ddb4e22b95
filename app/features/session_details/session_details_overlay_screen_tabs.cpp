// The two tab selections: the narrow layout's pages and the desktop strip's index, where each
// starts, how both move when the Highlights tab comes or goes and chatOnly mode turns on or off,
// and the narrow layout's swipe from one page to the next.
#include "features/session_details/session_details_overlay_screen.h"

#include "core/session/session_helpers.h"

#include <algorithm>
#include <cmath>
#include <utility>

using session_details::textAt;

namespace {

int clampIndex(int index, bool hasHighlights) { return std::clamp(index, 0, hasHighlights ? 5 : 4); }

QStringList keysOf(const std::vector<DetailsTab> &tabs) {
    QStringList keys;
    for (const DetailsTab tab : tabs) keys.push_back(session_details::detailsTabKey(tab));
    return keys;
}

}  // namespace

DesktopLayoutMode SessionDetailsOverlayScreen::effectiveDesktopLayoutMode() const {
    if (!inputs_.showChatPane || !sources_) return DesktopLayoutMode::Balanced;
    return sources_->desktopLayoutMode();
}

QString SessionDetailsOverlayScreen::desktopLayoutModeName() const {
    switch (effectiveDesktopLayoutMode()) {
    case DesktopLayoutMode::Balanced: return QStringLiteral("balanced");
    case DesktopLayoutMode::ChatFocus: return QStringLiteral("chatFocus");
    case DesktopLayoutMode::ChatOnly: return QStringLiteral("chatOnly");
    }
    return QStringLiteral("balanced");
}

std::vector<DetailsTab> SessionDetailsOverlayScreen::desktopTabs() const {
    return session_details::desktopTabsFor(effectiveDesktopLayoutMode(), hasHighlightsTab_);
}

std::vector<DetailsTab> SessionDetailsOverlayScreen::narrowTabs() const { return session_details::narrowTabsFor(hasHighlightsTab_); }
QStringList SessionDetailsOverlayScreen::desktopTabKeys() const { return keysOf(desktopTabs()); }
QStringList SessionDetailsOverlayScreen::narrowTabKeys() const { return keysOf(narrowTabs()); }

DetailsTab SessionDetailsOverlayScreen::currentDesktopTab() const { return session_details::tabAt(desktopTabs(), desktopTabIndex_); }
QString SessionDetailsOverlayScreen::currentDesktopTabKey() const { return session_details::detailsTabKey(currentDesktopTab()); }

void SessionDetailsOverlayScreen::selectDesktopTab(int index) {
    if (index == desktopTabIndex_) return;
    desktopTabIndex_ = index;
    emit tabsChanged();
}

void SessionDetailsOverlayScreen::selectNarrowTab(int index) {
    if (!tabControllerReady_) return;
    const int clamped = clampIndex(index, hasHighlightsTab_);
    if (clamped == narrowTabIndex_) return;
    narrowTabIndex_ = clamped;
    emit tabsChanged();
    handleTabChange();
}

void SessionDetailsOverlayScreen::selectNotesTab() {
    desktopTabIndex_ = effectiveDesktopLayoutMode() == DesktopLayoutMode::ChatOnly ? 2 : 1;
    emit tabsChanged();
    // Asked for while the session still loads: the tabs open on the notes once it has.
    if (!tabControllerReady_) notesTabAsked_ = true;
    selectNarrowTab(2);
}

void SessionDetailsOverlayScreen::initializeTabController() {
    if (isDisposed_) return;
    int index = 0;
    if (tabControllerReady_) {
        index = narrowTabIndex_;
    } else if (std::exchange(notesTabAsked_, false)) {
        desktopTabIndex_ = effectiveDesktopLayoutMode() == DesktopLayoutMode::ChatOnly ? 2 : 1;
        index = 2;
    } else if (inputs_.isActive || isRemoteActiveSession()) {
        // A live session opens on Chat (desktop index 1: Chat in chatOnly mode, Session notes otherwise).
        desktopTabIndex_ = 1;
        index = 1;
    }
    narrowTabIndex_ = clampIndex(index, hasHighlightsTab_);
    tabControllerReady_ = true;
    const bool wasLoading = isLoadingSession_;
    isLoadingSession_ = false;
    emit tabsChanged();
    if (wasLoading) emit loadingChanged();
}

void SessionDetailsOverlayScreen::rebuildTabController(int index) {
    if (!isAlive_) return;
    narrowTabIndex_ = clampIndex(index, hasHighlightsTab_);
}

void SessionDetailsOverlayScreen::handleTabChange() {
    const int transcriptIndex = hasHighlightsTab_ ? 4 : 3;
    if (narrowTabIndex_ != transcriptIndex) return;
    // The list lays out on the next frame; its position then decides the jump-to-bottom button.
    if (transcriptListAttached_) {
        showScrollToBottom_ = transcriptMaxExtent_ > 0 && transcriptOffset_ < transcriptMaxExtent_ - kFollowSlackPx;
        emit transcriptScrollChanged();
    }
    if (detailsController_->sessionState()->isLive() && autoScrollTranscript_ && transcriptListAttached_) scrollToBottom();
}

void SessionDetailsOverlayScreen::reportTranscriptScroll(double offset, double maxExtent, bool scrolling) {
    transcriptListAttached_ = true;
    transcriptOffset_ = offset;
    transcriptMaxExtent_ = maxExtent;
    transcriptScrollScheduled_ = false;
    const bool aboveEnd = offset < maxExtent - kFollowSlackPx;
    bool changed = false;
    if (showScrollToBottom_ != (maxExtent > 0 && aboveEnd)) {
        showScrollToBottom_ = maxExtent > 0 && aboveEnd;
        changed = true;
    }
    // The reader moved away from the end: stop following new live text.
    if (autoScrollTranscript_ && aboveEnd && !scrolling) {
        autoScrollTranscript_ = false;
        changed = true;
    }
    if (changed) emit transcriptScrollChanged();
}

void SessionDetailsOverlayScreen::resumeTranscriptFollowing() {
    if (!autoScrollTranscript_) {
        autoScrollTranscript_ = true;
        emit transcriptScrollChanged();
    }
    scrollToBottom();
}

void SessionDetailsOverlayScreen::scrollToBottom() {
    // At most one jump waits for the next frame.
    if (!isAlive_ || transcriptScrollScheduled_) return;
    transcriptScrollScheduled_ = true;
    emit scrollTranscriptToEndRequested();
}

bool SessionDetailsOverlayScreen::computeHasHighlights() const {
    if (!sources_) return false;
    const auto id = textAt(sessionData_, "id");
    const auto cloud = textAt(sessionData_, "firestore_id");
    if (!id && !cloud) return false;
    return sources_->hasHighlightsForSession(id.value_or(QString()), cloud.value_or(QString()));
}

void SessionDetailsOverlayScreen::setupHighlightListener() {
    if (!sources_) return;
    listeners_.push_back(connect(sources_.data(), &SessionDetailsSources::highlightsChanged, this,
                                 [this] { handleHighlightAvailabilityChange(); }));
}

void SessionDetailsOverlayScreen::handleHighlightAvailabilityChange() {
    // While loading, the load's own count applies.
    if (isLoadingSession_ || isDisposed_) return;
    if (!textAt(sessionData_, "id") && !textAt(sessionData_, "firestore_id")) return;
    const bool has = computeHasHighlights();
    if (has == hasHighlightsTab_) return;
    int narrow = narrowTabIndex_;
    if (has && narrow >= 3) ++narrow;        // the selected page stays the same
    if (!has && narrow > 4) narrow = 4;      // Settings stays Settings
    int desktop = desktopTabIndex_;
    const int highlights = session_details::desktopHighlightsIndex(effectiveDesktopLayoutMode());
    if (has && desktop >= highlights) ++desktop;
    if (!has && desktop > highlights) --desktop;
    hasHighlightsTab_ = has;
    desktopTabIndex_ = desktop;
    rebuildTabController(narrow);
    emit tabsChanged();
}

void SessionDetailsOverlayScreen::onDesktopLayoutModeChanged(DesktopLayoutMode previous, DesktopLayoutMode next) {
    const bool wasChatOnly = inputs_.showChatPane && previous == DesktopLayoutMode::ChatOnly;
    const bool isChatOnly = inputs_.showChatPane && next == DesktopLayoutMode::ChatOnly;
    if (!wasChatOnly && isChatOnly) {
        desktopTabIndex_ = 1;
    } else if (wasChatOnly && !isChatOnly) {
        // The Chat tab goes away: Chat becomes Details, later tabs keep their tab.
        if (desktopTabIndex_ == 1)
            desktopTabIndex_ = 0;
        else if (desktopTabIndex_ > 1)
            --desktopTabIndex_;
    }
    emit tabsChanged();
}

// ---------------------------------------------------------------- the narrow layout's swipe

int session_details::narrowSwipeTarget(int index, int count, double offset, double width, double velocity, double crossOffset) {
    if (count <= 0 || !std::isfinite(offset) || !std::isfinite(width) || width <= 0 || !std::isfinite(crossOffset) ||
        std::abs(crossOffset) > std::abs(offset))
        return std::clamp(index, 0, std::max(0, count - 1));
    const bool far = std::abs(offset) >= width * kNarrowSwipePageFraction;
    // A fling counts in the drag's own direction only, and only past the touch slop.
    const bool flung = std::isfinite(velocity) && std::abs(velocity) >= kNarrowSwipeFlingVelocity &&
                       std::abs(offset) > kNarrowSwipeSlop && (velocity < 0) == (offset < 0);
    int target = index;
    if (far || flung) target += offset < 0 ? 1 : -1;  // to the left: the next page
    return std::clamp(target, 0, count - 1);
}

double SessionDetailsOverlayScreen::narrowSwipeOffset() const {
    if (std::abs(narrowSwipeCrossOffset_) > std::abs(narrowSwipeOffset_)) return 0;  // a vertical scroll
    // Beyond the first and the last page the page follows the finger at a third of its way.
    const int last = int(narrowTabs().size()) - 1;
    const bool beyond = (narrowSwipeOffset_ > 0 && narrowTabIndex_ <= 0) || (narrowSwipeOffset_ < 0 && narrowTabIndex_ >= last);
    return beyond ? narrowSwipeOffset_ / 3 : narrowSwipeOffset_;
}

void SessionDetailsOverlayScreen::handleNarrowSwipeDelta(double dx, double dy) {
    if (!tabControllerReady_ || !std::isfinite(dx) || !std::isfinite(dy) || (dx == 0 && dy == 0)) return;
    narrowSwipeOffset_ += dx;
    narrowSwipeCrossOffset_ += dy;
    emit narrowSwipeChanged();
}

void SessionDetailsOverlayScreen::handleNarrowSwipeEnd(double width, double velocity) {
    const double offset = narrowSwipeOffset_;
    const double crossOffset = narrowSwipeCrossOffset_;
    narrowSwipeOffset_ = 0;
    narrowSwipeCrossOffset_ = 0;
    emit narrowSwipeChanged();
    if (!tabControllerReady_) return;
    selectNarrowTab(session_details::narrowSwipeTarget(narrowTabIndex_, int(narrowTabs().size()), offset, width, velocity, crossOffset));
}

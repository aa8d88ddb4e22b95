/*
 * Keeps two tab positions as plain integers, one for the desktop strip and one for the narrow
 * pages, and turns them into tabs by building the matching list on demand. An integer means
 * something only together with the highlights flag, and on the desktop the layout mode, so a
 * change of either has to move the indexes too. The list builders, the index helpers and the
 * literal positions in the members share one tab order and must change together. Narrow selections
 * and swipes wait for start(); a swipe is summed from its movements, judged on release, and yields
 * a page the caller still has to select.
 */
#include "features/session_details/session_details_tab_selection.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The narrow layout has five pages, six with Highlights, so the last index is 4 or 5. An index of
// 7 without highlights lands on 4, Settings.
int clampIndex(int index, bool hasHighlights) { return std::clamp(index, 0, hasHighlights ? 5 : 4); }

}  // namespace

namespace session_details {

QString detailsTabKey(DetailsTab tab) {
    switch (tab) {
    case DetailsTab::Details: return QStringLiteral("details");
    case DetailsTab::Chat: return QStringLiteral("chat");
    case DetailsTab::Notes: return QStringLiteral("notes");
    case DetailsTab::Highlights: return QStringLiteral("highlights");
    case DetailsTab::Transcript: return QStringLiteral("transcript");
    case DetailsTab::Settings: return QStringLiteral("settings");
    }
    // None of the enumerators gets here; a value cast from outside the enum does, and reads as
    // "details".
    return QStringLiteral("details");
}

// Outside chatOnly, with highlights, the strip is Details 0, Notes 1, Highlights 2, Transcript 3,
// Settings 4; chatOnly puts Chat at 1 and shifts the rest by one. The index helpers below and
// isSplitSettingsSelected() have these positions written in as numbers.
std::vector<DetailsTab> desktopTabsFor(DesktopLayoutMode mode, bool hasHighlights) {
    std::vector<DetailsTab> tabs{DetailsTab::Details};
    if (mode == DesktopLayoutMode::ChatOnly) tabs.push_back(DetailsTab::Chat);
    tabs.push_back(DetailsTab::Notes);
    if (hasHighlights) tabs.push_back(DetailsTab::Highlights);
    tabs.push_back(DetailsTab::Transcript);
    tabs.push_back(DetailsTab::Settings);
    return tabs;
}

// Notes has to stay at position 2, which kNarrowNotesIndex names; clampIndex() and
// isNarrowTranscriptSelected() also count on this order.
std::vector<DetailsTab> narrowTabsFor(bool hasHighlights) {
    std::vector<DetailsTab> tabs{DetailsTab::Details, DetailsTab::Chat, DetailsTab::Notes};
    if (hasHighlights) tabs.push_back(DetailsTab::Highlights);
    tabs.push_back(DetailsTab::Transcript);
    tabs.push_back(DetailsTab::Settings);
    return tabs;
}

DetailsTab tabAt(const std::vector<DetailsTab> &tabs, int index) {
    if (index < 0 || index >= int(tabs.size())) return DetailsTab::Details;
    return tabs[std::size_t(index)];
}

// Details and Notes come before Transcript in both modes, hence the 2; chatOnly with highlights
// gives 2 + 1 + 1 = 4.
int desktopTranscriptIndex(DesktopLayoutMode mode, bool hasHighlights) {
    return 2 + (mode == DesktopLayoutMode::ChatOnly ? 1 : 0) + (hasHighlights ? 1 : 0);
}

// The slot where Highlights stands or would be inserted, so the answer holds whether or not the
// tab is there now.
int desktopHighlightsIndex(DesktopLayoutMode mode) { return mode == DesktopLayoutMode::ChatOnly ? 3 : 2; }

int narrowSwipeTarget(int index, int count, double offset, double width, double velocity, double crossOffset) {
    // Unusable numbers and mostly vertical gestures keep the current page. The inner max holds the
    // upper bound at 0 for an empty list, since std::clamp is undefined when the upper bound lies
    // below the lower one.
    if (count <= 0 || !std::isfinite(offset) || !std::isfinite(width) || width <= 0 || !std::isfinite(crossOffset) ||
        std::abs(crossOffset) > std::abs(offset))
        return std::clamp(index, 0, std::max(0, count - 1));
    // On a page 400 wide an offset of -200 is far enough by itself. An offset of -30 needs a
    // velocity of -300 or below; with +500 the finger was flicking back, so the page stays.
    const bool far = std::abs(offset) >= width * kNarrowSwipePageFraction;
    // A fling counts in the drag's own direction only, and only past the touch slop.
    const bool flung = std::isfinite(velocity) && std::abs(velocity) >= kNarrowSwipeFlingVelocity &&
                       std::abs(offset) > kNarrowSwipeSlop && (velocity < 0) == (offset < 0);
    int target = index;
    if (far || flung) target += offset < 0 ? 1 : -1;  // to the left: the next page
    return std::clamp(target, 0, count - 1);
}

}  // namespace session_details

std::vector<DetailsTab> SessionDetailsTabSelection::desktopTabs(DesktopLayoutMode mode) const {
    return session_details::desktopTabsFor(mode, hasHighlightsTab_);
}

std::vector<DetailsTab> SessionDetailsTabSelection::narrowTabs() const { return session_details::narrowTabsFor(hasHighlightsTab_); }

DetailsTab SessionDetailsTabSelection::currentDesktopTab(DesktopLayoutMode mode) const {
    return session_details::tabAt(desktopTabs(mode), desktopIndex_);
}

bool SessionDetailsTabSelection::isTranscriptSelected(DesktopLayoutMode mode) const {
    return desktopIndex_ == session_details::desktopTranscriptIndex(mode, hasHighlightsTab_);
}

bool SessionDetailsTabSelection::isSplitSettingsSelected(DesktopLayoutMode mode) const {
    return mode != DesktopLayoutMode::ChatOnly && desktopIndex_ == (hasHighlightsTab_ ? 4 : 3);
}

bool SessionDetailsTabSelection::isNarrowTranscriptSelected() const { return narrowIndex_ == (hasHighlightsTab_ ? 4 : 3); }

// Takes the index as given, even before the load ended. One that lies past the strip is stored
// too, and currentDesktopTab() then reads it as Details.
bool SessionDetailsTabSelection::selectDesktop(int index) {
    if (index == desktopIndex_) return false;
    desktopIndex_ = index;
    return true;
}

bool SessionDetailsTabSelection::selectNarrow(int index) {
    if (!ready_) return false;
    const int clamped = clampIndex(index, hasHighlightsTab_);
    if (clamped == narrowIndex_) return false;
    narrowIndex_ = clamped;
    return true;
}

void SessionDetailsTabSelection::selectDesktopNotes(DesktopLayoutMode mode) {
    desktopIndex_ = mode == DesktopLayoutMode::ChatOnly ? 2 : 1;
    // Asked for while the session still loads: the tabs open on the notes once it has.
    if (!ready_) notesAsked_ = true;
}

void SessionDetailsTabSelection::start(DesktopLayoutMode mode, bool opensOnChat) {
    int index = 0;
    // Starting again while ready keeps the narrow page and leaves the desktop index alone.
    if (ready_) {
        index = narrowIndex_;
    } else if (std::exchange(notesAsked_, false)) {
        // An earlier request for the notes wins over opensOnChat. It is cleared as it is read, so
        // a later start does not jump to the notes again.
        desktopIndex_ = mode == DesktopLayoutMode::ChatOnly ? 2 : 1;
        index = kNarrowNotesIndex;
    } else if (opensOnChat) {
        // A live session opens on Chat (desktop index 1: Chat in chatOnly mode, Session notes otherwise).
        desktopIndex_ = 1;
        index = 1;
    }
    narrowIndex_ = clampIndex(index, hasHighlightsTab_);
    ready_ = true;
}

bool SessionDetailsTabSelection::takeHighlightAvailability(bool has, DesktopLayoutMode mode) {
    if (has == hasHighlightsTab_) return false;
    int narrow = narrowIndex_;
    if (has && narrow >= 3) ++narrow;        // the selected page stays the same
    if (!has && narrow > 4) narrow = 4;      // Settings stays Settings
    int desktop = desktopIndex_;
    const int highlights = session_details::desktopHighlightsIndex(mode);
    if (has && desktop >= highlights) ++desktop;
    // Tabs after the Highlights slot move down by one to keep their tab. An index on Highlights
    // itself stays put and now names Transcript, which takes over that slot.
    if (!has && desktop > highlights) --desktop;
    hasHighlightsTab_ = has;
    desktopIndex_ = desktop;
    narrowIndex_ = clampIndex(narrow, hasHighlightsTab_);
    return true;
}

void SessionDetailsTabSelection::followDesktopLayoutMode(bool showChatPane, DesktopLayoutMode previous, DesktopLayoutMode next) {
    const bool wasChatOnly = showChatPane && previous == DesktopLayoutMode::ChatOnly;
    const bool isChatOnly = showChatPane && next == DesktopLayoutMode::ChatOnly;
    // Entering chatOnly selects Chat whatever was selected before. With the chat pane hidden both
    // flags are false and nothing moves.
    if (!wasChatOnly && isChatOnly) {
        desktopIndex_ = 1;
    } else if (wasChatOnly && !isChatOnly) {
        // The Chat tab goes away: Chat becomes Details, later tabs keep their tab.
        if (desktopIndex_ == 1)
            desktopIndex_ = 0;
        else if (desktopIndex_ > 1)
            --desktopIndex_;
    }
}

double SessionDetailsTabSelection::narrowSwipeOffset() const {
    if (std::abs(narrowSwipeCrossOffset_) > std::abs(narrowSwipeOffset_)) return 0;  // a vertical scroll
    // Beyond the first and the last page the page follows the finger at a third of its way.
    const int last = int(narrowTabs().size()) - 1;
    const bool beyond = (narrowSwipeOffset_ > 0 && narrowIndex_ <= 0) || (narrowSwipeOffset_ < 0 && narrowIndex_ >= last);
    // A drag of 90 to the right on the first page shows as 30. Just the shown value is damped; the
    // stored sum stays whole for endNarrowSwipe().
    return beyond ? narrowSwipeOffset_ / 3 : narrowSwipeOffset_;
}

bool SessionDetailsTabSelection::addNarrowSwipe(double dx, double dy) {
    // A single NaN or infinity would spoil the running sums until the next release, so such a
    // movement is dropped whole.
    if (!ready_ || !std::isfinite(dx) || !std::isfinite(dy) || (dx == 0 && dy == 0)) return false;
    narrowSwipeOffset_ += dx;
    narrowSwipeCrossOffset_ += dy;
    return true;
}

std::optional<int> SessionDetailsTabSelection::endNarrowSwipe(double width, double velocity) {
    const double offset = narrowSwipeOffset_;
    const double crossOffset = narrowSwipeCrossOffset_;
    // The sums are cleared before the ready check, so a gesture cut off by stop() leaves nothing
    // behind for the next one.
    narrowSwipeOffset_ = 0;
    narrowSwipeCrossOffset_ = 0;
    if (!ready_) return std::nullopt;
    return session_details::narrowSwipeTarget(narrowIndex_, int(narrowTabs().size()), offset, width, velocity, crossOffset);
}

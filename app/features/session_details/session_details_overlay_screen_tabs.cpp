// The overlay's side of its tab selections (SessionDetailsTabSelection) and of its live
// transcript's following (SessionLiveTranscriptFollow): the desktop layout mode in force goes in,
// and each change reported there is told to the overlay's observers.
#include "features/session_details/session_details_overlay_screen.h"

#include "core/session/session_helpers.h"
#include "features/history/ports.h"


namespace {

QStringList keysOf(const std::vector<DetailsTab> &tabs) {
    QStringList keys;
    for (const DetailsTab tab : tabs) keys.push_back(session_details::detailsTabKey(tab));
    return keys;
}

}  // namespace

std::vector<DetailsTab> SessionDetailsOverlayScreen::desktopTabs() const { return tabs_.desktopTabs(effectiveDesktopLayoutMode()); }
std::vector<DetailsTab> SessionDetailsOverlayScreen::narrowTabs() const { return tabs_.narrowTabs(); }
QStringList SessionDetailsOverlayScreen::desktopTabKeys() const { return keysOf(desktopTabs()); }
QStringList SessionDetailsOverlayScreen::narrowTabKeys() const { return keysOf(narrowTabs()); }

DetailsTab SessionDetailsOverlayScreen::currentDesktopTab() const { return tabs_.currentDesktopTab(effectiveDesktopLayoutMode()); }
QString SessionDetailsOverlayScreen::currentDesktopTabKey() const { return session_details::detailsTabKey(currentDesktopTab()); }

bool SessionDetailsOverlayScreen::isTranscriptTabSelected() const { return tabs_.isTranscriptSelected(effectiveDesktopLayoutMode()); }

bool SessionDetailsOverlayScreen::splitSettingsTabSelected() const {
    return tabs_.isSplitSettingsSelected(effectiveDesktopLayoutMode());
}

// Desktop index 0 counts whichever tab stands there; the transcript tab counts at any index.
bool SessionDetailsOverlayScreen::showsFloatingAudioBar() const { return tabs_.desktopIndex() == 0 || isTranscriptTabSelected(); }

void SessionDetailsOverlayScreen::selectDesktopTab(int index) {
    if (tabs_.selectDesktop(index)) emit tabsChanged();
}

void SessionDetailsOverlayScreen::selectNarrowTab(int index) {
    // When the selection reports no change, neither the signal nor the transcript follow-up in
    // handleTabChange runs.
    if (!tabs_.selectNarrow(index)) return;
    emit tabsChanged();
    handleTabChange();
}

// Moves both layouts to the notes. The desktop part signals in any case and selectNarrowTab may
// signal again, so observers can get tabsChanged twice for one call.
void SessionDetailsOverlayScreen::selectNotesTab() {
    tabs_.selectDesktopNotes(effectiveDesktopLayoutMode());
    emit tabsChanged();
    selectNarrowTab(SessionDetailsTabSelection::kNarrowNotesIndex);
}

void SessionDetailsOverlayScreen::initializeTabController() {
    if (isDisposed_) return;
    // A session active here or remotely is passed on as active, which lets the starting tab depend
    // on it.
    tabs_.start(effectiveDesktopLayoutMode(), inputs_.isActive || isRemoteActiveSession());
    const bool wasLoading = isLoadingSession_;
    // Cleared before either signal, so slots that read the flag find loading finished;
    // loadingChanged follows only if it was set.
    isLoadingSession_ = false;
    emit tabsChanged();
    if (wasLoading) emit loadingChanged();
}

void SessionDetailsOverlayScreen::handleTabChange() {
    if (!tabs_.isNarrowTranscriptSelected()) return;
    // The follower is told that the page is shown before it is asked whether to follow new text,
    // since the first call may change its state.
    if (transcriptFollow_.pageShown()) emit transcriptScrollChanged();
    if (detailsController_->sessionState()->isLive() && transcriptFollow_.followsNewText()) scrollToBottom();
}

void SessionDetailsOverlayScreen::reportTranscriptScroll(double offset, double maxExtent, bool scrolling) {
    if (transcriptFollow_.report(offset, maxExtent, scrolling)) emit transcriptScrollChanged();
}

// The signal depends on a change of state, but the jump is requested in either case, as the user
// asked for the end.
void SessionDetailsOverlayScreen::resumeTranscriptFollowing() {
    if (transcriptFollow_.resume()) emit transcriptScrollChanged();
    scrollToBottom();
}

void SessionDetailsOverlayScreen::toggleTranscriptAutoScroll() {
    // The state after the toggle: switching on jumps to the end, switching off leaves the reader's
    // position alone.
    const bool following = transcriptFollow_.toggle();
    emit transcriptScrollChanged();
    if (following) scrollToBottom();
}

void SessionDetailsOverlayScreen::scrollToBottom() {
    // claimJump is asked last, so an overlay no longer alive does not use up a claim. The
    // scrolling itself is left to whoever receives the signal.
    if (!isAlive_ || !transcriptFollow_.claimJump()) return;
    emit scrollTranscriptToEndRequested();
}

bool SessionDetailsOverlayScreen::computeHasHighlights() const {
    if (!sources_) return false;
    const auto id = session_record::idTextOf(sessionData_);
    const auto cloud = session_record::cloudIdOf(sessionData_);
    // Either id is enough; the missing one is passed as empty text.
    if (!id && !cloud) return false;
    return sources_->hasHighlightsForSession(id.value_or(QString()), cloud.value_or(QString()));
}

void SessionDetailsOverlayScreen::setupHighlightListener() {
    if (!sources_) return;
    // Passing this as the context object makes Qt drop the connection when the overlay is
    // destroyed; the handle is also kept in listeners_.
    listeners_.push_back(connect(sources_.data(), &SessionDetailsSources::highlightsChanged, this,
                                 [this] { handleHighlightAvailabilityChange(); }));
}

void SessionDetailsOverlayScreen::handleHighlightAvailabilityChange() {
    // While loading, the load's own count applies.
    if (isLoadingSession_ || isDisposed_) return;
    // Without any id computeHasHighlights would answer false, which would be taken as "no
    // highlights"; returning here leaves the tabs as they are.
    if (!session_record::idTextOf(sessionData_) && !session_record::cloudIdOf(sessionData_)) return;
    if (tabs_.takeHighlightAvailability(computeHasHighlights(), effectiveDesktopLayoutMode())) emit tabsChanged();
}

// Both modes are passed on because the selection made under the old layout has to be carried over
// to the new one.
void SessionDetailsOverlayScreen::onDesktopLayoutModeChanged(DesktopLayoutMode previous, DesktopLayoutMode next) {
    tabs_.followDesktopLayoutMode(inputs_.showChatPane, previous, next);
    emit tabsChanged();
}

double SessionDetailsOverlayScreen::narrowSwipeOffset() const { return tabs_.narrowSwipeOffset(); }

void SessionDetailsOverlayScreen::handleNarrowSwipeDelta(double dx, double dy) {
    if (tabs_.addNarrowSwipe(dx, dy)) emit narrowSwipeChanged();
}

void SessionDetailsOverlayScreen::handleNarrowSwipeEnd(double width, double velocity) {
    const std::optional<int> target = tabs_.endNarrowSwipe(width, velocity);
    // Sent even when no tab is chosen, so a view drawn at the swipe offset can settle back. A
    // chosen tab then goes through selectNarrowTab and gets the same follow-up as a direct
    // selection.
    emit narrowSwipeChanged();
    if (target) selectNarrowTab(*target);
}

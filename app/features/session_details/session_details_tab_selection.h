#pragma once

// The details overlay's two tab selections: the narrow layout's pages and the desktop strip's index,
// where each starts, how both move when the Highlights tab comes or goes and chatOnly mode turns on
// or off, and the narrow layout's swipe from one page to the next. The overlay hands in the desktop
// layout mode in force and tells its own observers of each change reported here.
#include "core/config/settings_enums.h"

#include <QString>

#include <optional>
#include <vector>

enum class DetailsTab { Details, Chat, Notes, Highlights, Transcript, Settings };

namespace session_details {

// "details", "chat", "notes", "highlights", "transcript", "settings".
QString detailsTabKey(DetailsTab tab);
// The desktop strip: Chat only in chatOnly mode, Highlights only while the session has some.
std::vector<DetailsTab> desktopTabsFor(DesktopLayoutMode mode, bool hasHighlights);
// The narrow layout's pages: Chat always, Highlights only while the session has some.
std::vector<DetailsTab> narrowTabsFor(bool hasHighlights);
// The narrow layout's swipe: a release `offset` pixels from where it began (negative: to the left,
// towards the next page) on a page `width` wide, at `velocity` pixels per second, moves one page when
// it went half the page or was flung in its own direction; never past the first or last page. A
// gesture that went further across (`crossOffset`, vertical) than along is a scroll: it moves nothing.
inline constexpr double kNarrowSwipePageFraction = 0.5;
inline constexpr double kNarrowSwipeFlingVelocity = 300;
inline constexpr double kNarrowSwipeSlop = 18;
int narrowSwipeTarget(int index, int count, double offset, double width, double velocity, double crossOffset = 0);
// The tab at `index`; Details for an index that names no tab.
DetailsTab tabAt(const std::vector<DetailsTab> &tabs, int index);
int desktopTranscriptIndex(DesktopLayoutMode mode, bool hasHighlights);
int desktopHighlightsIndex(DesktopLayoutMode mode);

}  // namespace session_details

class SessionDetailsTabSelection {
public:
    bool hasHighlightsTab() const { return hasHighlightsTab_; }
    // The session's highlights as its load counted them (no selection moves).
    void setHasHighlightsTab(bool has) { hasHighlightsTab_ = has; }
    int desktopIndex() const { return desktopIndex_; }
    int narrowIndex() const { return narrowIndex_; }
    // The narrow pages take selections once the load ended (and until the overlay is disposed).
    bool ready() const { return ready_; }
    void stop() { ready_ = false; }

    std::vector<DetailsTab> desktopTabs(DesktopLayoutMode mode) const;
    std::vector<DetailsTab> narrowTabs() const;
    DetailsTab currentDesktopTab(DesktopLayoutMode mode) const;
    bool isTranscriptSelected(DesktopLayoutMode mode) const;
    bool isSplitSettingsSelected(DesktopLayoutMode mode) const;
    // The narrow layout shows its Transcript page.
    bool isNarrowTranscriptSelected() const;

    // Each returns whether the selection changed.
    bool selectDesktop(int index);
    bool selectNarrow(int index);
    // The Session notes tab on the desktop strip; asked for before the load ended, the narrow pages
    // open on the notes once it has. The narrow page follows through selectNarrow(kNarrowNotesIndex).
    void selectDesktopNotes(DesktopLayoutMode mode);
    static constexpr int kNarrowNotesIndex = 2;
    // The load ended: the selections start on the notes when asked for, on Chat when `opensOnChat`
    // (a live session), else where they stand.
    void start(DesktopLayoutMode mode, bool opensOnChat);
    // The session's highlights came or went: the selected tabs stay the same tabs (Settings stays
    // Settings). False when nothing changed.
    bool takeHighlightAvailability(bool has, DesktopLayoutMode mode);
    // The desktop layout mode went from `previous` to `next` (counted only while the chat pane shows).
    void followDesktopLayoutMode(bool showChatPane, DesktopLayoutMode previous, DesktopLayoutMode next);

    // The narrow layout's swipe: its offset as shown, each movement (true when it moved), and the
    // release, with the page to select (none while the pages take no selection).
    double narrowSwipeOffset() const;
    bool addNarrowSwipe(double dx, double dy);
    std::optional<int> endNarrowSwipe(double width, double velocity);

private:
    int narrowIndex_ = 0;
    double narrowSwipeOffset_ = 0;
    double narrowSwipeCrossOffset_ = 0;
    bool ready_ = false;
    int desktopIndex_ = 0;
    bool notesAsked_ = false;  // the notes asked for before the load ended
    bool hasHighlightsTab_ = false;
};

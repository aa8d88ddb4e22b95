// The overlay's three layouts, the desktop strip's and the narrow layout's tab tables, and the
// predicates every tab asks of the frame.
#include "features/session_details/session_details_overlay_screen.h"

#include "features/session_details/session_chat_view_model.h"

#include <cmath>

namespace session_details {

QString detailsLayoutName(DetailsLayout layout) {
    switch (layout) {
    case DetailsLayout::Narrow: return QStringLiteral("narrow");
    case DetailsLayout::Medium: return QStringLiteral("medium");
    case DetailsLayout::Wide: return QStringLiteral("wide");
    }
    return QStringLiteral("narrow");
}

QString detailsTabKey(DetailsTab tab) {
    switch (tab) {
    case DetailsTab::Details: return QStringLiteral("details");
    case DetailsTab::Chat: return QStringLiteral("chat");
    case DetailsTab::Notes: return QStringLiteral("notes");
    case DetailsTab::Highlights: return QStringLiteral("highlights");
    case DetailsTab::Transcript: return QStringLiteral("transcript");
    case DetailsTab::Settings: return QStringLiteral("settings");
    }
    return QStringLiteral("details");
}

DetailsLayout chooseDetailsLayout(bool embedded, bool presentedInModal, LayoutType type) {
    if (embedded) return type == LayoutType::XlDesktop ? DetailsLayout::Wide : DetailsLayout::Medium;
    if (presentedInModal) return DetailsLayout::Narrow;
    switch (type) {
    case LayoutType::XlDesktop: return DetailsLayout::Wide;
    case LayoutType::Desktop:
    case LayoutType::Tablet: return DetailsLayout::Medium;
    case LayoutType::Mobile: return DetailsLayout::Narrow;
    }
    return DetailsLayout::Narrow;
}

std::vector<DetailsTab> desktopTabsFor(DesktopLayoutMode mode, bool hasHighlights) {
    std::vector<DetailsTab> tabs{DetailsTab::Details};
    if (mode == DesktopLayoutMode::ChatOnly) tabs.push_back(DetailsTab::Chat);
    tabs.push_back(DetailsTab::Notes);
    if (hasHighlights) tabs.push_back(DetailsTab::Highlights);
    tabs.push_back(DetailsTab::Transcript);
    tabs.push_back(DetailsTab::Settings);
    return tabs;
}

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

int desktopTranscriptIndex(DesktopLayoutMode mode, bool hasHighlights) {
    return 2 + (mode == DesktopLayoutMode::ChatOnly ? 1 : 0) + (hasHighlights ? 1 : 0);
}

int desktopHighlightsIndex(DesktopLayoutMode mode) { return mode == DesktopLayoutMode::ChatOnly ? 3 : 2; }

double readingColumnSideMargin(double width) {
    if (!std::isfinite(width) || width <= kReadingColumnMaxWidth) return 0;
    return (width - kReadingColumnMaxWidth) / 2;
}

}  // namespace session_details

void SessionDetailsOverlayScreen::setWindowWidth(double width) {
    if (!std::isfinite(width) || width < 0) width = 0;
    // Changes of at most one logical pixel keep the layout, as the layout service does.
    if (std::abs(width - windowWidth_) <= 1 && windowWidth_ != 0) return;
    windowWidth_ = width;
    if (chat_) chat_->setDesktopChatCard(isDesktopChatCard());
    emit layoutChanged();
}

DetailsLayout SessionDetailsOverlayScreen::layout() const {
    return session_details::chooseDetailsLayout(inputs_.embedded, inputs_.presentedInModal, layoutTypeForWidth(windowWidth_));
}

QString SessionDetailsOverlayScreen::layoutName() const { return session_details::detailsLayoutName(layout()); }

bool SessionDetailsOverlayScreen::isDesktopChatCard() const { return layout() != DetailsLayout::Narrow; }

bool SessionDetailsOverlayScreen::isTranscriptTabSelected() const {
    return desktopTabIndex_ == session_details::desktopTranscriptIndex(effectiveDesktopLayoutMode(), hasHighlightsTab_);
}

bool SessionDetailsOverlayScreen::splitSettingsTabSelected() const {
    return effectiveDesktopLayoutMode() != DesktopLayoutMode::ChatOnly && desktopTabIndex_ == (hasHighlightsTab_ ? 4 : 3);
}

bool SessionDetailsOverlayScreen::showsFloatingAudioBar() const { return desktopTabIndex_ == 0 || isTranscriptTabSelected(); }

bool SessionDetailsOverlayScreen::aiProcessingEnabled() const { return sources_ && sources_->isAiProcessingAuthorized(); }

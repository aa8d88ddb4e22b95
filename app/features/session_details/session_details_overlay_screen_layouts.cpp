// The overlay's three layouts, the desktop layout mode in force, and the predicates every tab asks
// of the frame.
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
    // Reached only by a value outside the enum; the switch has no default so that the compiler can
    // warn about a layout added later.
    return QStringLiteral("narrow");
}

DetailsLayout chooseDetailsLayout(bool embedded, bool presentedInModal, LayoutType type) {
    // Being embedded outranks being in a modal, and it never gives the narrow layout: even at
    // mobile width the result is medium.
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

double readingColumnSideMargin(double width) {
    // A window no wider than the column needs no margin, and an infinite or NaN width counts the
    // same. Beyond that the surplus is halved: 200 pixels more than the maximum give 100 on each
    // side.
    if (!std::isfinite(width) || width <= kReadingColumnMaxWidth) return 0;
    return (width - kReadingColumnMaxWidth) / 2;
}

}  // namespace session_details

void SessionDetailsOverlayScreen::setWindowWidth(double width) {
    if (!std::isfinite(width) || width < 0) width = 0;
    // Changes of at most one logical pixel keep the layout, as the layout service does.
    if (std::abs(width - windowWidth_) <= 1 && windowWidth_ != 0) return;
    // Small steps are measured from the last width kept, so they add up: from 800, 801 is dropped
    // but 801.5 is taken. A kept width of 0 lets the next one through however small the change.
    windowWidth_ = width;
    // The chat is told before layoutChanged goes out, so that listeners find it already in the new
    // form.
    if (chat_) chat_->setDesktopChatCard(isDesktopChatCard());
    emit layoutChanged();
}

DetailsLayout SessionDetailsOverlayScreen::layout() const {
    return session_details::chooseDetailsLayout(inputs_.embedded, inputs_.presentedInModal, layoutTypeForWidth(windowWidth_));
}

QString SessionDetailsOverlayScreen::layoutName() const { return session_details::detailsLayoutName(layout()); }

bool SessionDetailsOverlayScreen::isDesktopChatCard() const { return layout() != DetailsLayout::Narrow; }

DesktopLayoutMode SessionDetailsOverlayScreen::effectiveDesktopLayoutMode() const {
    // Without a chat pane or sources the stored mode is ignored, because a chat-only layout would
    // have nothing to show.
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

// Without sources the answer is no.
bool SessionDetailsOverlayScreen::aiProcessingEnabled() const { return sources_ && sources_->isAiProcessingAuthorized(); }

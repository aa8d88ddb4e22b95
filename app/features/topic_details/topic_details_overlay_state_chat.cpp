// The topic chat's place on the screen: the chat column beside the tab (balanced and chat-focus
// modes) or the chat tab over the whole width (chat-only), its divider and the chat-only pane's edge.
#include "features/topic_details/topic_details_overlay_state.h"

#include "core/config/settings.h"

#include <algorithm>

namespace {

// Share of the width at which releasing the divider turns the column into chat-only mode. Drags
// are clamped to Settings::kMaxChatFraction, so this has to stay within that limit to be
// reachable.
constexpr double kChatOnlyThreshold = 0.9;
constexpr double kChatFocusFraction = 0.58;
constexpr double kBalancedFraction = 0.5;
constexpr double kEdgeSwitchDistance = 60;
// The edge's offset after a switch: further movement in the same drag is ignored.
constexpr double kSwitchedOffset = -9999;

TopicDetailsLayoutMode fromSetting(DesktopLayoutMode mode) {
    switch (mode) {
    case DesktopLayoutMode::ChatFocus: return TopicDetailsLayoutMode::chatFocus;
    case DesktopLayoutMode::ChatOnly: return TopicDetailsLayoutMode::chatOnly;
    // Balanced leaves the switch for the return below, which also catches a value outside the
    // enum.
    case DesktopLayoutMode::Balanced: break;
    }
    return TopicDetailsLayoutMode::balanced;
}

}  // namespace

void TopicDetailsOverlayState::followChatLayoutSettings() {
    Settings &s = Settings::instance();
    // The tabs are refreshed before either signal goes out, so listeners read the new set. Passing
    // this as context ends the connection with the overlay.
    connect(&s, &Settings::desktopLayoutModeChanged, this, [this] {
        refreshTabs();
        emit tabsChanged();
        emit chatLayoutChanged();
    });
    connect(&s, &Settings::desktopChatFractionChanged, this, &TopicDetailsOverlayState::chatLayoutChanged);
}

TopicDetailsLayoutMode TopicDetailsOverlayState::layoutMode() const { return fromSetting(Settings::instance().desktopLayoutMode()); }

QString TopicDetailsOverlayState::chatLayoutMode() const { return Settings::instance().desktopLayoutModeName(); }

double TopicDetailsOverlayState::chatFraction() const {
    // During a divider drag the unsaved fraction wins over the saved one.
    return chatResizeFraction_.value_or(Settings::instance().desktopChatFraction());
}

bool TopicDetailsOverlayState::showsChatColumn() const { return !narrow() && layoutMode() != TopicDetailsLayoutMode::chatOnly; }

void TopicDetailsOverlayState::selectChatLayoutMode(const QString &mode) {
    Settings &s = Settings::instance();
    // Each column mode also resets the saved width, while chat-only leaves it alone. An unknown
    // name returns before anything is written.
    if (mode == QLatin1String("balanced")) s.updateDesktopChatFraction(kBalancedFraction);
    else if (mode == QLatin1String("chatFocus")) s.updateDesktopChatFraction(kChatFocusFraction);
    else if (mode != QLatin1String("chatOnly")) return;
    s.updateDesktopLayoutModeName(mode);
    if (mode == QLatin1String("chatOnly")) {
        selectedTab_ = TopicDetailsTab::chat;
        emit tabsChanged();
    }
    emit chatLayoutChanged();
}

void TopicDetailsOverlayState::chatResizeDelta(double dx, double width) {
    // Written as a negation so that a NaN width is refused along with zero and negative ones.
    if (!(width > 0)) return;
    const double from = chatResizeFraction_.value_or(Settings::instance().desktopChatFraction());
    // dx is the step since the last call, and moving right narrows the chat: from 0.5, a dx of
    // -100 over a width of 1000 gives 0.6, limits permitting.
    chatResizeFraction_ = std::clamp(from - dx / width, Settings::kMinChatFraction, Settings::kMaxChatFraction);
    emit chatLayoutChanged();
}

void TopicDetailsOverlayState::chatResizeEnd() {
    if (!chatResizeFraction_) return;
    const double fraction = *chatResizeFraction_;
    // Cleared before the settings change, so that anything reading chatFraction() in response gets
    // the saved value and not the finished drag.
    chatResizeFraction_.reset();
    Settings &s = Settings::instance();
    if (fraction >= kChatOnlyThreshold) {
        // A release at 0.93, say, saves 0.58 instead, so the column has a usable width when
        // chat-only mode is left.
        s.updateDesktopChatFraction(kChatFocusFraction);
        s.updateDesktopLayoutMode(DesktopLayoutMode::ChatOnly);
        selectedTab_ = TopicDetailsTab::chat;
        emit tabsChanged();
    } else {
        s.updateDesktopChatFraction(fraction);
    }
    emit chatLayoutChanged();
}

void TopicDetailsOverlayState::fullWidthChatDrag(double dx) {
    // True once the switch has set the offset to -9999, which keeps the rest of that drag from
    // switching again.
    if (fullWidthChatDragOffset_ < -1000) return;
    fullWidthChatDragOffset_ += dx;
    // Steps add up and leftward ones count against the total: 40 and then 25 make 65, which passes
    // 60 and switches.
    if (fullWidthChatDragOffset_ > kEdgeSwitchDistance) {
        fullWidthChatDragOffset_ = kSwitchedOffset;
        Settings::instance().updateDesktopLayoutMode(DesktopLayoutMode::ChatFocus);
    }
}

// Also ends the switched state; without this call later drags would stay ignored.
void TopicDetailsOverlayState::fullWidthChatDragEnd() { fullWidthChatDragOffset_ = 0; }

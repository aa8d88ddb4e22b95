/*
 * Turns pointer movement and a stored share into the split's widths and into what a finished drag
 * stores. drag() keeps a temporary share that fraction() prefers to the stored one, release()
 * reads it without clearing it, and endDrag() drops it. The chat-only card's drag runs on its own
 * offset.
 */
#include "features/session_details/session_chat_split.h"

#include <algorithm>
#include <cmath>

double session_details::chatSplitContentWidth(double width, double chatFraction) {
    if (!std::isfinite(width) || width <= 0) return 100;
    if (!std::isfinite(chatFraction)) chatFraction = kBalancedFraction;
    const double upper = std::min(std::max(width - 380, 280.0), width);
    // At width 1000 and fraction 0.9 the chat wants 900 but is capped at 620, which leaves 380 for
    // the content.
    const double chat = std::min(std::max(chatFraction * width, 280.0), upper);
    return std::max(width - chat, 100.0);
}

double SessionChatSplit::fraction(double stored) const {
    if (dragFraction_) return *dragFraction_;
    return std::clamp(std::isfinite(stored) ? stored : session_details::kBalancedFraction, session_details::kMinChatFraction,
                      session_details::kMaxChatFraction);
}

bool SessionChatSplit::drag(double dx, double width, double stored) {
    if (!(width > 0) || !std::isfinite(dx)) return false;
    dragFraction_ = std::clamp(fraction(stored) - dx / width, session_details::kMinChatFraction, session_details::kMaxChatFraction);
    return true;
}

std::optional<SessionChatSplit::Release> SessionChatSplit::release() const {
    if (!dragFraction_) return std::nullopt;  // a click without movement
    const double dragged = *dragFraction_;
    if (dragged >= session_details::kChatOnlyDragFraction) return Release{session_details::kChatFocusFraction, true};
    return Release{dragged, false};
}

bool SessionChatSplit::dragChatOnlyCard(double dx) {
    if (chatOnlyDragOffset_ < -1000 || !std::isfinite(dx)) return false;
    chatOnlyDragOffset_ += dx;
    if (chatOnlyDragOffset_ <= session_details::kChatOnlyDragDistance) return false;
    // This value mutes the rest of the drag until endChatOnlyCardDrag() sets the offset back to 0.
    chatOnlyDragOffset_ = -9999;
    return true;
}

#pragma once

// The desktop layouts' split between the content and the chat pane: the chat's share while the
// split's edge is dragged, what the release stores, and the drag on the chat-only card that leaves
// it. The overlay hands in the stored share and writes what a release decides.
#include <optional>

namespace session_details {

// The content's share of a split `width` wide: the chat gets chatFraction × width, at least 280 and
// at most width − 380 (that bound itself within 280 … width); the content the rest, at least 100.
double chatSplitContentWidth(double width, double chatFraction);
// The fractions of the split and its drags.
inline constexpr double kMinChatFraction = 0.15;
inline constexpr double kMaxChatFraction = 0.95;
inline constexpr double kChatOnlyDragFraction = 0.9;   // a split drag released from here on goes chat-only
inline constexpr double kChatFocusFraction = 0.58;     // the share stored on entering chatFocus or chatOnly by a drag
inline constexpr double kBalancedFraction = 0.5;
inline constexpr double kChatOnlyDragDistance = 60;    // a drag on the chat-only card beyond this goes to chatFocus

}  // namespace session_details

class SessionChatSplit {
public:
    // The chat's share: the one being dragged, else `stored` within the bounds.
    double fraction(double stored) const;
    bool dragging() const { return dragFraction_.has_value(); }
    // One movement of the edge (`dx` negative to the left widens the chat) in a split `width` wide;
    // false when it was no movement.
    bool drag(double dx, double width, double stored);
    // What the end or cancel of a drag decides: nothing after a click without movement, else the
    // dragged share to store, or chat-only (with kChatFocusFraction stored) from kChatOnlyDragFraction on.
    struct Release {
        double fraction = session_details::kBalancedFraction;
        bool chatOnly = false;
    };
    std::optional<Release> release() const;
    void endDrag() { dragFraction_.reset(); }
    // A drag on the chat-only card's left edge: true once per drag, when it went beyond
    // kChatOnlyDragDistance to the right.
    bool dragChatOnlyCard(double dx);
    void endChatOnlyCardDrag() { chatOnlyDragOffset_ = 0; }

private:
    std::optional<double> dragFraction_;
    double chatOnlyDragOffset_ = 0;
};

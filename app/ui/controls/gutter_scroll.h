#pragma once

// Finding and moving the scrolling list of a reading column from the empty gutters beside it.
// The searches walk any tree through an adapter, so the same rules serve the item tree of the
// screens and plain trees in tests.
//
// An adapter provides:
//   std::vector<Node> children(Node) const;           // in child order
//   std::optional<ScrollExtent> scrollable(Node) const; // set for a vertical scrolling element

#include <optional>
#include <vector>

// What a vertical scrolling element reports about its position.
struct ScrollExtent {
    bool extentsKnown = false;  // false until the element is laid out
    double minimum = 0;
    double maximum = 0;
    double offset = 0;

    // True when the element knows its extents and there is room to move.
    bool canScroll() const { return extentsKnown && maximum > minimum; }
};

// The offset a jump by `amount` lands on, clamped to the extents; nothing when the extents are
// unknown or the clamped offset equals the current one (nothing moves).
std::optional<double> scrollTargetOffset(const ScrollExtent &extent, double amount);

namespace gutter_scroll_detail {

template <typename Node, typename Adapter>
bool findFirstScrollable(const Node &node, const Adapter &adapter, std::optional<Node> &firstVertical,
                         std::optional<Node> &found) {
    if (const auto extent = adapter.scrollable(node)) {
        if (extent->canScroll()) {
            found = node;
            return true;  // neither its subtree nor anything after it is searched
        }
        if (!firstVertical) firstVertical = node;
    }
    for (const Node &child : adapter.children(node)) {
        if (findFirstScrollable(child, adapter, firstVertical, found)) return true;
    }
    return false;
}

template <typename Node, typename Adapter>
void collectScrollables(const Node &node, const Adapter &adapter, std::vector<Node> &out) {
    if (const auto extent = adapter.scrollable(node); extent && extent->canScroll()) out.push_back(node);
    for (const Node &child : adapter.children(node)) collectScrollables(child, adapter, out);
}

}  // namespace gutter_scroll_detail

// The target of a mouse wheel over a gutter: the first vertical element that can scroll, depth
// first with a parent before its children; when none can scroll, the first vertical element met.
template <typename Node, typename Adapter>
std::optional<Node> findWheelScrollTarget(const Node &root, const Adapter &adapter) {
    std::optional<Node> firstVertical;
    std::optional<Node> found;
    gutter_scroll_detail::findFirstScrollable(root, adapter, firstVertical, found);
    return found ? found : firstVertical;
}

// The candidates of a trackpad pan: every vertical element that can scroll, in the same walk
// order, nested ones included.
template <typename Node, typename Adapter>
std::vector<Node> findPanScrollTargets(const Node &root, const Adapter &adapter) {
    std::vector<Node> out;
    gutter_scroll_detail::collectScrollables(root, adapter, out);
    return out;
}

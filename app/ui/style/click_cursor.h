#pragma once

#include <Qt>

// The pointer over a clickable control: the pointing hand while it can be used, the plain arrow
// while it is disabled. Every clickable control of the App takes its cursor from here.
constexpr Qt::CursorShape clickCursor(bool enabled) { return enabled ? Qt::PointingHandCursor : Qt::ArrowCursor; }

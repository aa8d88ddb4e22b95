#pragma once

// What sibling features may use of the highlights feature: how a highlight reads on any screen (its
// display title, the list's and the detail's time labels, its section texts and its share texts),
// so that every screen that shows a session's highlights shows them alike.
#include "features/highlights/highlight_presentation.h"

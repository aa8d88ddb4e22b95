#pragma once

// What sibling features may use of the meeting AI: the derived forms of a stored recap (the display
// form, the recap e-mail's blocks, plain text and headings moved under another heading).
#include "features/meeting_ai/recap_markdown.h"

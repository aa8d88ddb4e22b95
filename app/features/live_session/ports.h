#pragma once

// What sibling features may use of the live session: the running session as a port (its id, its
// state and the writes that must wait for it).
#include "features/live_session/live_session_port.h"

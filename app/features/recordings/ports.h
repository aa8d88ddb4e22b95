#pragma once

// What sibling features may use of playback: the shared player of a recording, leased per screen
// owner, one speaker's turns played one after another on it, and the player's interface.
#include "features/recordings/audio_player_port.h"
#include "features/recordings/playback_ports.h"
// What sibling features may use of the recordings feature: which recordings the App can play.
#include "features/recordings/audio_format_port.h"
// What the recordings feature needs of the stored sessions (the App's comes from the shell).
#include "features/recordings/session_audio_store_port.h"

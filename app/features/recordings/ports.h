#pragma once

// What sibling features may use of the recordings feature: which recordings the App can play.
#include "features/recordings/audio_format_support.h"

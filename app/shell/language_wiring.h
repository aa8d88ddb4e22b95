#pragma once

#include "features/language/ports.h"

// The App's sources of the language screens: the device region service, the first-run flow while
// its questions show, the registered user repository and the start-up route.
namespace language_wiring {

language_ports::LanguageSources &appSources();

}  // namespace language_wiring

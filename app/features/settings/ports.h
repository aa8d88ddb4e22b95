#pragma once

// What sibling features may use of the settings feature: the help centre's articles, opened in the
// user's language.
#include "features/settings/help_links.h"

#pragma once

// The layout service lives with the shared controls.
#include "components/layout_service.h"

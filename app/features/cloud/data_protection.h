#pragma once

// The data-protection records are plain values that sibling features reach through cloud/ports.h.
#include "features/cloud/data_protection_ports.h"

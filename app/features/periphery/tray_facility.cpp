/*
 * Keeps the installed tray facility in one unowned process-wide pointer.
 */
#include "features/periphery/tray_facility.h"

namespace {
TrayFacility *g_tray = nullptr;
}

TrayFacility *TrayFacility::installed() { return g_tray; }
void TrayFacility::install(TrayFacility *facility) { g_tray = facility; }

/*
 * Keeps one host per process, built on the first call.
 */
#include "shell/window_services.h"

WindowServicesHost &WindowServicesHost::app() {
    static WindowServicesHost host;
    return host;
}

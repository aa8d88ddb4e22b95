#include "shell/shell_services.h"

ShellServicesHost &ShellServicesHost::app() {
    static ShellServicesHost host;
    return host;
}

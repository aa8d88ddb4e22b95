#include "core/config/package_info.h"

#ifndef ROZI_APP_VERSION
#error "ROZI_APP_VERSION is given by the build system"
#endif
#ifndef ROZI_APP_BUILD_NUMBER
#error "ROZI_APP_BUILD_NUMBER is given by the build system"
#endif

QCoro::Task<PackageInfo> readPackageInfo() {
    co_return PackageInfo{QStringLiteral(ROZI_APP_VERSION), QStringLiteral(ROZI_APP_BUILD_NUMBER)};
}

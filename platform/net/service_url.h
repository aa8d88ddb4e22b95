#pragma once

#include <QUrl>

namespace net {

// Whether a remote service may be reached at `url`: https anywhere, plain http only when the
// host is a loopback address ("localhost", 127.0.0.0/8, ::1). Invalid or host-less URLs are not.
bool isAllowedServiceUrl(const QUrl &url);

}  // namespace net

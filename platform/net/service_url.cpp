/*
 * Decides from the URL's text alone, with no name lookup, so over http a host name passes only as
 * "localhost", even if another resolves to loopback.
 */
#include "service_url.h"

#include <QHostAddress>

namespace net {

bool isAllowedServiceUrl(const QUrl &url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost")) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

}  // namespace net

#include "core/config/legal_pages.h"

#include "core/config/deployment_config.h"

namespace {

// An address joined to a site's base ("https://rozi.invalid" + "/privacy-policy").
QUrl pageOf(const QString &base, const QString &path) {
    QUrl url(base);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return {};
    QString joined = url.path();
    while (joined.endsWith(u'/')) joined.chop(1);
    url.setPath(joined + path);
    return url;
}

}  // namespace

namespace legal_pages {

QUrl privacyPolicy() { return pageOf(DeploymentConfig::current().websiteUrl, QStringLiteral("/privacy-policy")); }
QUrl termsOfUse() { return pageOf(DeploymentConfig::current().websiteUrl, QStringLiteral("/terms-of-use")); }
QUrl trustCenter() { return pageOf(DeploymentConfig::current().trustCenterUrl, QStringLiteral("/fromapp")); }

}  // namespace legal_pages

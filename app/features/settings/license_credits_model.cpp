/*
 * Converts the credit lists and the registry's notices into lists of maps, whose keys are the
 * names QML reads.
 */
#include "features/settings/license_credits_model.h"

#include "features/settings/licence_credits.h"
#include "core/config/licence_registry.h"

#include <QVariantMap>

QVariantList LicenceCreditsModel::sections() const {
    QVariantList out;
    for (const auto &c : licenceCredits()) out << QVariantMap{{"title", c.title}, {"body", c.body}};
    return out;
}

QVariantList LicenceCreditsModel::packages() const {
    QVariantList out;
    for (const auto &p : packageLicences()) out << QVariantMap{{"package", p.package}, {"licence", p.licence}};
    return out;
}

QVariantList LicenceCreditsModel::registeredNotices() const {
    QVariantList out;
    // The registry is read at each call, unlike the constant properties, so notices registered
    // later appear in the next result.
    for (const auto &n : LicenceRegistry::instance().notices())
        out << QVariantMap{{"packages", n.packages.join(QStringLiteral(", "))}, {"text", n.text}};
    return out;
}

/*
 * Turns the licence credits and package licences into lists of maps with fixed string keys,
 * keeping the source order and building them anew on each call.
 */
#include "dialogs/license_credits_model.h"

#include "dialogs/licence_credits.h"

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

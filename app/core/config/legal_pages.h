#pragma once

// The product's legal and trust pages on this deployment's sites. Empty when the deployment's
// address is not an https address.
#include <QUrl>

namespace legal_pages {

QUrl privacyPolicy();
QUrl termsOfUse();
QUrl trustCenter();

}  // namespace legal_pages

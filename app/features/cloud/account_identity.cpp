#include "features/cloud/account_identity_ports.h"

#include <stdexcept>

namespace {
QString trimmed(const firebase::Value &value) { return value.isString() ? value.toString().trimmed() : QString(); }
}  // namespace

AccountId AccountId::of(const QString &uid) {
    const QString t = uid.trimmed();
    if (t.isEmpty()) throw std::invalid_argument("account_id cannot be empty");
    return AccountId{t};
}

AccountIdentity AccountIdentity::fromClaims(const firebase::Map &claims, const QString &uid) {
    AccountIdentity identity;
    identity.accountId_ = AccountId::of(uid);
    identity.claims_ = claims;
    return identity;
}

std::optional<QString> AccountIdentity::claimString(const QString &name) const {
    const QString value = trimmed(claims_.value(name));
    if (value.isEmpty()) return std::nullopt;
    return value;
}

bool AccountIdentity::operator==(const AccountIdentity &other) const {
    return accountId_ == other.accountId_ && orgId() == other.orgId() && role() == other.role() && email() == other.email();
}

#pragma once

#include <QString>

#include <optional>

#include <firebase/value.h>

// The account's uid, trimmed; an empty one is refused (std::invalid_argument "account_id cannot be empty").
struct AccountId {
    QString uid;
    static AccountId of(const QString &uid);
    bool operator==(const AccountId &) const = default;
};

// The signed-in account as its ID token describes it: personal, or a member of an organisation.
class AccountIdentity {
public:
    enum class Kind { Personal, Org };
    static AccountIdentity fromClaims(const firebase::Map &claims, const QString &uid);

    const AccountId &accountId() const { return accountId_; }
    const firebase::Map &claims() const { return claims_; }
    // The claim when it is text that is not blank, trimmed; else nullopt.
    std::optional<QString> claimString(const QString &name) const;
    std::optional<QString> orgId() const { return claimString(QStringLiteral("orgId")); }
    std::optional<QString> role() const { return claimString(QStringLiteral("role")); }
    std::optional<QString> email() const { return claimString(QStringLiteral("email")); }
    Kind kind() const { return orgId() ? Kind::Org : Kind::Personal; }
    bool isOrg() const { return kind() == Kind::Org; }
    bool operator==(const AccountIdentity &other) const;

private:
    AccountId accountId_;
    firebase::Map claims_;
};

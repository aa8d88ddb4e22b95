#pragma once

#include <QString>

#include <stdexcept>

// A failure of a meeting tool's sign-in (discovery, registration, tokens), with its snake_case
// kind ("token_failed", "reconnect_needed", …). It reaches the import's callers unchanged.
class VendorOAuthException : public std::runtime_error {
public:
    explicit VendorOAuthException(QString kind) : std::runtime_error("VendorOAuthException: " + kind.toStdString()), kind(std::move(kind)) {}
    QString kind;
};

/*
 * Defines the exceptions by which region routing reports why it has no region, so that callers can
 * react by type, and the record pairing a requested region with the one in force.
 */
#pragma once

#include "core/config/data_protection_region.h"

#include <QString>

#include <stdexcept>
#include <utility>

// The errors of region routing; each carries one text, shown as "<ClassName>: <text>".
class RoutingException : public std::runtime_error {
public:
    RoutingException(const char *className, QString text);
    const QString &text() const { return text_; }
    QString toString() const;

private:
    QString className_;
    QString text_;
};

// The account was deleted (its routing document says so); carries the uid.
class AccountDeletedException : public RoutingException {
public:
    explicit AccountDeletedException(QString uid) : RoutingException("AccountDeletedException", std::move(uid)) {}
    const QString &uid() const { return text(); }
};
// Neither a routing document nor a user document exists, so someone has to choose.
class RegionSelectionRequiredException : public RoutingException {
public:
    explicit RegionSelectionRequiredException(QString message)
        : RoutingException("RegionSelectionRequiredException", std::move(message)) {}
};
// Both Firestore and the callable failed to give a region.
class RequiresConnectivityException : public RoutingException {
public:
    explicit RequiresConnectivityException(QString message)
        : RoutingException("RequiresConnectivityException", std::move(message)) {}
};
// The callable failed or answered in a wrong shape; resolveRegionDefensively() turns this into
// RequiresConnectivityException.
class RegionResolutionException : public RoutingException {
public:
    explicit RegionResolutionException(QString message) : RoutingException("RegionResolutionException", std::move(message)) {}
};
// createAndVerifyRoutingDocument() used up its attempts.
class SignupFailedException : public RoutingException {
public:
    explicit SignupFailedException(QString message) : RoutingException("SignupFailedException", std::move(message)) {}
};

// The two differ when a route already existed: requesting Us for an account routed to Eu gives
// {Us, Eu}.
struct RoutingDocumentResolution {
    DataProtectionRegion requestedRegion;
    DataProtectionRegion effectiveRegion;
    bool operator==(const RoutingDocumentResolution &) const = default;
};

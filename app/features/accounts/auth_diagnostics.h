#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

// Compact, scrubbed records of sign-in failures: a stable short code for support, the failure's
// type and its text with addresses, codes, tokens and secret query values removed. The user's
// toast text is always the caller's, never derived from the failure.
enum class AuthStage { GoogleCredential, EmailPassword };
enum class AuthFailureCategory { Tls, Network, Firebase, Timeout, Unknown };

struct AuthDiagnostic {
    AuthStage stage = AuthStage::EmailPassword;
    AuthFailureCategory category = AuthFailureCategory::Unknown;
    QString errorType;
    std::optional<QString> firebaseCode;
    QString detail;
    std::vector<std::pair<QString, QString>> context;  // insertion order

    QString shortCode() const;
    QString copyText() const;
};

class AuthDiagnosticException : public std::runtime_error {
public:
    explicit AuthDiagnosticException(AuthDiagnostic diagnostic);
    const AuthDiagnostic &diagnostic() const { return diagnostic_; }

private:
    AuthDiagnostic diagnostic_;
};

class AuthDiagnostics {
public:
    static AuthDiagnostic describe(const std::exception_ptr &error, AuthStage stage);
    static AuthDiagnostic describe(const QString &errorType, const QString &text, const std::optional<QString> &code,
                                   AuthStage stage);
    static AuthFailureCategory categorize(const QString &type, const QString &message);
    static QString scrub(const QString &text);
};

class AuthDiagnosticReporter {
public:
    // Adds "platform" and "appVersion" unless present.
    static AuthDiagnostic enrich(AuthDiagnostic diagnostic);
    // Logs "Auth failure [<code>]" with the enriched record and shows the "Error logging in" toast.
    static void report(const AuthDiagnostic &diagnostic, const QString &userMessage);
};

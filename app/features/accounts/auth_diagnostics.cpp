/*
 * Turns a sign-in failure into a record of stage, category, type name and scrubbed text, then logs
 * it and shows a toast. describe unpacks the exception and passes its type name and message to
 * categorize, which decides by matching text, and its message to scrub. report adds context
 * through enrich before logging. Only the detail text goes through scrub; copyText joins the type,
 * code and context values as they are.
 */
#include "features/accounts/auth_diagnostics.h"

#include "firebase/errors.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

namespace {

QString stageCode(AuthStage stage) { return stage == AuthStage::GoogleCredential ? "GCRED" : "EMAIL"; }
QString stageName(AuthStage stage) { return stage == AuthStage::GoogleCredential ? "googleCredential" : "emailPassword"; }

QString categoryCode(AuthFailureCategory c) {
    switch (c) {
    case AuthFailureCategory::Tls: return QStringLiteral("TLS");
    case AuthFailureCategory::Network: return QStringLiteral("NET");
    case AuthFailureCategory::Firebase: return QStringLiteral("FB");
    case AuthFailureCategory::Timeout: return QStringLiteral("TMO");
    // Unknown leaves the switch for the shared return below; with no default label, compilers can
    // warn when a new category is not handled.
    case AuthFailureCategory::Unknown: break;
    }
    return QStringLiteral("UNK");
}

QString categoryName(AuthFailureCategory c) {
    switch (c) {
    case AuthFailureCategory::Tls: return QStringLiteral("tls");
    case AuthFailureCategory::Network: return QStringLiteral("network");
    case AuthFailureCategory::Firebase: return QStringLiteral("firebase");
    case AuthFailureCategory::Timeout: return QStringLiteral("timeout");
    case AuthFailureCategory::Unknown: break;
    }
    return QStringLiteral("unknown");
}

// The names this runtime gives its TLS, socket, time-out and authentication failures.
const QString kTlsType = QStringLiteral("sslerror");
// kTlsType is already lower case, while this name and kTimeoutType are lowered where they are
// compared.
const QString kSocketType = QStringLiteral("SocketException");
const QString kTimeoutType = QStringLiteral("TimeoutError");
const QString kAuthType = QStringLiteral("FirebaseAuthException");
const QString kAuthPrefix = QStringLiteral("firebase_auth/");

}  // namespace

// A TLS failure in the Google stage reads "ROZI-WINAUTH-GCRED-TLS".
QString AuthDiagnostic::shortCode() const { return "ROZI-WINAUTH-" + stageCode(stage) + "-" + categoryCode(category); }

QString AuthDiagnostic::copyText() const {
    QStringList lines{QStringLiteral("Rozi sign-in diagnostic"), "Code: " + shortCode(), "Stage: " + stageName(stage),
                      "Category: " + categoryName(category), "Type: " + errorType};
    // The code line appears only when there is a code; the other fixed lines are present even with
    // empty values.
    if (firebaseCode) lines << "FirebaseCode: " + *firebaseCode;
    for (const auto &[key, value] : context) {
        QString name = key;
        // Only the first letter is raised, so the key "appVersion" prints as "AppVersion". The
        // check for an empty key guards the access to its first character.
        if (!name.isEmpty()) name[0] = name[0].toUpper();
        lines << name + ": " + value;
    }
    lines << "Detail: " + detail;
    // An empty detail would end the text in "Detail: "; the trim below cuts the trailing blank.
    QString text = lines.join(u'\n');
    while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
    return text;
}

// The base class is initialized before the member, so copyText reads the record before it is moved
// away.
AuthDiagnosticException::AuthDiagnosticException(AuthDiagnostic diagnostic)
    : std::runtime_error(diagnostic.copyText().toStdString()), diagnostic_(std::move(diagnostic)) {}

// The first match wins, so the order of the tests is part of the result. A FirebaseAuthException
// whose message mentions a handshake counts as Tls, and one that says "connection refused" counts
// as Network.
AuthFailureCategory AuthDiagnostics::categorize(const QString &type, const QString &message) {
    const QString t = type.toLower();
    const QString m = message.toLower();
    if (t.contains(QLatin1String("handshake"))) return AuthFailureCategory::Tls;
    if (t == kTlsType) return AuthFailureCategory::Tls;
    if (m.contains(QLatin1String("certificate_verify_failed"))) return AuthFailureCategory::Tls;
    if (m.contains(QLatin1String("handshake"))) return AuthFailureCategory::Tls;
    if (t == kSocketType.toLower()) return AuthFailureCategory::Network;
    if (m.contains(kSocketType.toLower())) return AuthFailureCategory::Network;
    if (m.contains(QLatin1String("connection refused"))) return AuthFailureCategory::Network;
    if (m.contains(QLatin1String("connection reset"))) return AuthFailureCategory::Network;
    if (m.contains(QLatin1String("network is unreachable"))) return AuthFailureCategory::Network;
    if (t.contains(QLatin1String("timeout"))) return AuthFailureCategory::Timeout;
    // Matched with its case, on the original strings rather than the lowered copies.
    if (type == kAuthType || message.contains(kAuthPrefix) || message.startsWith("[" + kAuthPrefix))
        return AuthFailureCategory::Firebase;
    // Reached only when neither the type nor the message marks the failure as Firebase, so a
    // time-out named only in the text is still recognized.
    if (m.contains(QLatin1String("failed_to_recover_auth")) && m.contains(kTimeoutType.toLower()))
        return AuthFailureCategory::Timeout;
    return AuthFailureCategory::Unknown;
}

// Replacements run one after another on the same text, and later patterns see the markers left by
// earlier ones. For example "code=4/abcdefg" first becomes "code=[code]" and then
// "code=[redacted]".
QString AuthDiagnostics::scrub(const QString &text) {
    static const QRegularExpression email(QStringLiteral(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})"));
    static const QRegularExpression code(QStringLiteral(R"(4/[\w-]{6,})"));
    static const QRegularExpression access(QStringLiteral(R"(ya29\.[\w.-]+)"));
    static const QRegularExpression jwt(QStringLiteral(R"(eyJ[\w-]+(?:\.[\w-]+){1,2})"));
    static const QRegularExpression fragment(QStringLiteral(R"(eyJ[\w-]{6,})"));
    // There is no word boundary before the names, so a longer name that ends in one of them
    // matches too: "errorcode=17" becomes "errorcode=[redacted]".
    static const QRegularExpression query(QStringLiteral(R"((access_token|id_token|refresh_token|code|password|state)=[^\s&"]+)"),
                                          QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.replace(email, QStringLiteral("[email]"));
    out.replace(code, QStringLiteral("[code]"));
    out.replace(access, QStringLiteral("[token]"));
    // Whole tokens must go before fragments. On "eyJabcdef.ghi.jkl" the fragment pattern alone
    // would take only the first part and leave ".ghi.jkl" in the text.
    out.replace(jwt, QStringLiteral("[jwt]"));
    out.replace(fragment, QStringLiteral("[jwt]"));
    out.replace(query, QStringLiteral("\\1=[redacted]"));
    return out;
}

AuthDiagnostic AuthDiagnostics::describe(const QString &errorType, const QString &text, const std::optional<QString> &code,
                                         AuthStage stage) {
    AuthDiagnostic d;
    d.stage = stage;
    d.errorType = errorType;
    d.category = categorize(errorType, text);
    // The code is kept only in the Firebase category; a Firebase exception sorted under Network or
    // Tls by its message loses it here.
    if (d.category == AuthFailureCategory::Firebase && code && !code->isEmpty()) d.firebaseCode = *code;
    d.detail = scrub(text);
    return d;
}

AuthDiagnostic AuthDiagnostics::describe(const std::exception_ptr &error, AuthStage stage) {
    try {
        // A null pointer skips the handlers and ends at the last return, as does an exception that
        // is not a std::exception.
        if (error) std::rethrow_exception(error);
    } catch (const AuthDiagnosticException &e) {
        // An existing record is returned unchanged, with its own stage rather than the one passed
        // in. This handler must precede the std::exception one, which would also match it.
        return e.diagnostic();
    } catch (const firebase::FirebaseAuthException &e) {
        return describe(kAuthType, QString::fromUtf8(e.what()), e.code(), stage);
    } catch (const std::exception &e) {
        return describe(LogError::typeNameOf(e), QString::fromUtf8(e.what()), std::nullopt, stage);
    } catch (...) {
    }
    return describe(QStringLiteral("unknown"), QStringLiteral("unknown error"), std::nullopt, stage);
}

AuthDiagnostic AuthDiagnosticReporter::enrich(AuthDiagnostic diagnostic) {
    auto has = [&](const QString &key) {
        for (const auto &entry : diagnostic.context)
            if (entry.first == key) return true;
        return false;
    };
    if (!has(QStringLiteral("platform"))) diagnostic.context.emplace_back(QStringLiteral("platform"), QStringLiteral("linux"));
    // An application without a version gets no entry, rather than an empty one.
    if (!has(QStringLiteral("appVersion")) && !QCoreApplication::applicationVersion().isEmpty())
        diagnostic.context.emplace_back(QStringLiteral("appVersion"), QCoreApplication::applicationVersion());
    return diagnostic;
}

void AuthDiagnosticReporter::report(const AuthDiagnostic &diagnostic, const QString &userMessage) {
    const AuthDiagnostic enriched = enrich(diagnostic);
    logger().e("Auth failure [" + enriched.shortCode() + "]", LogError(QStringLiteral("AuthDiagnosticException"), enriched.copyText()));
    (void)ToastService::showError(QStringLiteral("Error logging in"), {.description = userMessage});
}

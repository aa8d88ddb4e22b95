#pragma once

#include <QString>

#include <stdexcept>

#include "value.h"

namespace firebase {

// An error of a cloud service: the service ("cloud_firestore", "firebase_auth", …), a code text
// ("unavailable", "not-found", "user-disabled", …) and a message. Never carries a token.
class FirebaseException : public std::runtime_error {
public:
    FirebaseException(QString plugin, QString code, QString message)
        : std::runtime_error((QStringLiteral("[%1/%2] %3").arg(plugin, code, message)).toStdString()),
          plugin_(std::move(plugin)), code_(std::move(code)), message_(std::move(message)) {}
    const QString &plugin() const { return plugin_; }
    const QString &code() const { return code_; }
    const QString &message() const { return message_; }

private:
    QString plugin_;
    QString code_;
    QString message_;
};

// Document database errors; codes are the gRPC status names in lower case with dashes.
class FirestoreException : public FirebaseException {
public:
    FirestoreException(QString code, QString message)
        : FirebaseException(QStringLiteral("cloud_firestore"), std::move(code), std::move(message)) {}
};

class FirebaseAuthException : public FirebaseException {
public:
    FirebaseAuthException(QString code, QString message)
        : FirebaseException(QStringLiteral("firebase_auth"), std::move(code), std::move(message)) {}
};

class FirebaseFunctionsException : public FirebaseException {
public:
    FirebaseFunctionsException(QString code, QString message, Value details = {})
        : FirebaseException(QStringLiteral("firebase_functions"), std::move(code), std::move(message)),
          details_(std::move(details)) {}
    const Value &details() const { return details_; }

private:
    Value details_;
};

// Services this build has no counterpart for (analytics, messaging).
class FirebaseUnavailableException : public FirebaseException {
public:
    FirebaseUnavailableException(QString plugin, QString message)
        : FirebaseException(std::move(plugin), QStringLiteral("unavailable"), std::move(message)) {}
};

// Maps a canonical status name ("NOT_FOUND") or number to its code text ("not-found").
QString codeFromStatus(const QString &status);
QString codeFromHttpStatus(int httpStatus);

}  // namespace firebase

#pragma once

// What the cloud fake's source files (fake_cloud*.cpp) share: the stored records and small
// helpers of the wire forms. Tests include fake_cloud.h only.
#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QString>

#include <map>
#include <string>

#include "fake_cloud.h"
#include "runtime/clock.h"

namespace firebase::fake {

namespace detail {

using rest::Json;

inline QString randomText(int length) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString out;
    for (int i = 0; i < length; ++i) out += QLatin1Char(kChars[QRandomGenerator::global()->bounded(62)]);
    return out;
}

inline QByteArray b64url(const QByteArray &data) {
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

inline qint64 nowSecs() { return Clock::instance().now().toSecsSinceEpoch(); }

inline QString hashPassword(const QString &salt, const QString &password) {
    return QString::fromLatin1(QCryptographicHash::hash((salt + password).toUtf8(), QCryptographicHash::Sha256).toHex());
}

inline std::string s(const QString &q) { return q.toStdString(); }

inline QString jsonText(const Json &j, const char *key) {
    if (!j.is_object()) return {};
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

inline Json errorJson(int code, const QString &status, const QString &message) {
    return Json{{"error", Json{{"code", code}, {"message", s(message)}, {"status", s(status)}}}};
}

// The identity service's error form: the message is the error name.
inline Json identityError(const QString &name) {
    return Json{{"error", Json{{"code", 400}, {"message", s(name)}, {"errors", Json::array({Json{{"message", s(name)}, {"domain", "global"}, {"reason", "invalid"}}})}}}};
}

}  // namespace detail

struct FakeCloud::User {
    QString uid;
    QString email;
    QString passwordHash;  // salted SHA-256; empty for accounts without a password
    QString salt;
    QString displayName;
    Map claims;
    bool disabled = false;
    bool requireRecentLogin = false;
    int tokenGeneration = 0;  // raised when the account's tokens are revoked
    qint64 lastSignIn = 0;
    qint64 createdAtMs = 0;  // when the account was created (the App's clock)
    QStringList providers;
    QString providerSubject;
};

struct FakeCloud::StoredDoc {
    Map fields;
    Timestamp createTime;
    Timestamp updateTime;
    quint64 version = 0;
};

struct FakeCloud::TransactionState {
    QString database;
    std::map<QString, quint64> reads;  // path → version read (0: missing)
    qint64 beganMs = 0;                // App clock, monotonic
};

}  // namespace firebase::fake

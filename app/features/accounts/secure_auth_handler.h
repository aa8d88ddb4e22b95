#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// The state value that ties a browser sign-in's callback to the launch that opened the browser. It
// is kept in the keychain (SecureStorage) under "oauth_state"; each launch replaces it and a state
// that matched once is deleted, so a callback is good exactly once. Values are never logged.
class SecureAuthHandler {
public:
    static constexpr const char *kStateKey = "oauth_state";

    // Draws 16 bytes from the system's secure random source, stores them as base64url with
    // padding (24 characters) and returns them. Storage failures reach the caller.
    static QCoro::Task<QString> generateState();
    // True exactly when `state` equals the stored state; the stored one is then deleted. An empty
    // state, nothing stored or a storage failure answer false and leave the stored state in place.
    static QCoro::Task<bool> verifyState(QString state);

    // The encoding of 16 drawn bytes.
    static QString encodeState(const QByteArray &bytes);
};

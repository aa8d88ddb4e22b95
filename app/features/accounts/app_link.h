#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

// The application's link format (scheme "davezuv", and https links on the web application's
// hosts), read into one action. Pure functions: they never log and never throw, whatever the text.
struct AppLinkHosts {
    QString primary;    // the web application's primary host
    QString secondary;  // its secondary host
    QString claim;      // the wearable claim host
};

struct AppLinkAction {
    enum class Kind {
        Auth,        // browser sign-in callback
        Session,     // a session or share link (ids below)
        SharedCustom,  // davezuv share link by host or "/shared/" path
        QuickStart,
        Stop,
        Calendar,
        OAuth,       // meeting-import callback (the whole link goes on)
        OmiAuth,     // wearable link
        UnknownDavezuv,
        Unhandled,
    };
    Kind kind = Kind::Unhandled;
};

// The first rule that matches the link decides its kind.
AppLinkAction::Kind classifyAppLink(const QUrl &link, const AppLinkHosts &hosts);

// The session or share id a session link names (before normalisation).
struct SessionLinkIds {
    std::optional<QString> sessionId;
    std::optional<QString> shareId;
};
SessionLinkIds sessionLinkIds(const QUrl &link);
// The share id of a custom-scheme share link (not normalised); nullopt when none can be read.
std::optional<QString> customSchemeShareId(const QUrl &link);
// A link id cleaned up: the part before the first "?", percent-decoded, trimmed, leading and
// trailing "/" removed; empty when it cannot be decoded.
QString normalizeLinkId(const QString &id);
// The wearable link's user id, or nullopt.
std::optional<QString> omiUidOf(const QUrl &link);

// The sign-in callback's parameters.
struct AuthCallback {
    bool hasProvider = false;
    QString provider, idToken, state, error;
};
AuthCallback authCallbackOf(const QUrl &link);

// Whether an ID token is already expired at `nowUtc`: three "."-separated parts, the second
// base64url JSON with a numeric `exp` (seconds since the epoch). nullopt when the token cannot be
// read that way (the server decides then).
std::optional<bool> idTokenExpired(const QString &idToken, const QDateTime &nowUtc);

// Whether a text handed to the application is a link it takes: an absolute URI with the scheme
// "davezuv" or "https". Everything else (files, options) is not a link.
bool isAcceptedLink(const QString &text);

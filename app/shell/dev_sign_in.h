#pragma once

#include "core/config/development_network.h"

#include <QString>
#include <QUrl>

#include <optional>

#include <qcoro/qcorotask.h>

// Development sign-in: `./rozi run` and the screenshot and end-to-end tools start the loopback
// development cloud with a demo account and name its credentials in ROZI_DEV_ACCOUNT
// ("e-mail:password"). The App then signs in through the ordinary e-mail sign-in, and only while
// the cloud it talks to is on loopback; no token is ever taken from the environment.
struct DevAccount {
    QString email;
    QString password;
};

// The credentials of `value` ("e-mail:password", split at the first colon); nullopt when either
// part is empty.
std::optional<DevAccount> parseDevAccount(const QString &value);
// ROZI_DEV_ACCOUNT when the development cloud (ROZI_CLOUD_DEV_ORIGIN) is on loopback; else nullopt.
std::optional<DevAccount> devAccountFromEnvironment();

// Signs the account in through the cloud app's e-mail sign-in; false (logged without the
// password) when nobody could be signed in.
QCoro::Task<bool> signInDevAccount(DevAccount account);

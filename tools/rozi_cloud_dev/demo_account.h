#pragma once

#include <QString>

namespace firebase::fake {
class FakeCloud;
}

// The development cloud's demo user: its e-mail, and the database its data lives in (region "us").
inline constexpr auto kDemoEmail = "demo@rozi.dev";
inline constexpr auto kDemoDatabase = "(default)";

// Creates the demo user once (onboarded, English, business meetings) or gives the existing one
// `password`; answers its uid. With `region` "eu" a new user is routed to the EU and its user
// document lives in the EU database ("rozi-eu"); an existing user keeps its routing.
QString prepareDemoAccount(firebase::fake::FakeCloud &cloud, const QString &password, const QString &region = QStringLiteral("us"));

// The database the user's own documents live in: "rozi-eu" when its routing names the EU, else
// kDemoDatabase.
QString demoUserDatabase(const firebase::fake::FakeCloud &cloud, const QString &uid);

// Gives the user two webhooks (one named, one not) unless it has some already.
void writeDemoWebhooks(firebase::fake::FakeCloud &cloud, const QString &uid);

#pragma once

#include <QString>

namespace firebase::fake {
class FakeCloud;
}

// The development cloud's demo user: its e-mail, and the database its data lives in (region "us").
inline constexpr auto kDemoEmail = "demo@rozi.dev";
inline constexpr auto kDemoDatabase = "(default)";

// Creates the demo user once (onboarded, English, business meetings) or gives the existing one
// `password`; answers its uid.
QString prepareDemoAccount(firebase::fake::FakeCloud &cloud, const QString &password);

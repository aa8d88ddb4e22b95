#pragma once

#include <QString>

#include <utility>
#include <vector>

namespace firebase::fake {
class FakeCloud;
}

// The development cloud's demo organisation: its id and the teammates it adds beside the demo user.
inline constexpr auto kDemoOrgId = "rozi-demo-org";
inline constexpr auto kDemoOrgName = "Rozi Demo Team";

// Makes the demo user the owner of the demo organisation (members' choice of cloud sync) and adds
// the members "ana@rozi.dev" and "ben@rozi.dev", onboarded, each with a fresh password from
// `newPassword`, and Ana's team topic "Launch" (open to the whole team); answers each member's
// (e-mail, password).
std::vector<std::pair<QString, QString>> prepareDemoOrganization(firebase::fake::FakeCloud &cloud, const QString &ownerUid,
                                                                 QString (*newPassword)());

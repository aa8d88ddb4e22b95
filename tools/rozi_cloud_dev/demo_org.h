#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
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
// `newPassword`, files Ben's, Ana's and the demo user's sessions under the team topic "Product
// review" (with the demo user's own overview of it, made from those sessions, and one question and
// answer in their private chat of it) and adds Ana's team topic "Launch" (open to the whole team); answers each member's
// (e-mail, password). With `searchModelSha256` (the digest of the search model the App runs) the
// company file's search index is ready for that model: its vector page 0 holds a vector for every
// passage (made up, the same on every run), page 1 none.
std::vector<std::pair<QString, QString>> prepareDemoOrganization(firebase::fake::FakeCloud &cloud, const QString &ownerUid,
                                                                 QString (*newPassword)(),
                                                                 const std::optional<QString> &searchModelSha256 = std::nullopt);

// The model digest of a ROZI_DEV_EMBEDDING_MODEL value, a pin object or "url,sha256,size", read as
// the App reads it; none for a value the App refuses.
std::optional<QString> searchModelDigest(const QByteArray &devEmbeddingModel);

// The account screen's links tab over the live lists: a public link made on a session through the
// development cloud reaches the tab's card with its state lines.
#include "cloud_fixture.h"
#include "features/sharing/session_share_validator.h"
#include "features/sharing/share_controller.h"
#include "features/sharing/share_management_model.h"
#include "features/sharing/share_service.h"

#include <firebase/functions.h>
#include "support/share_service_twin.h"

using namespace firebase;
using firebase::testing::CloudFixture;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

class ShareLinksTab : public CloudFixture {};

TEST_F(ShareLinksTab, APublicLinkShowsItsCardWithExpiryAndNoViews) {
    cloud_.installDevelopmentFunctions();
    auto app = client("a");
    const QString uid = signIn(*app, "demo@rozi.dev");
    cloud_.putDocument("(default)", "users/" + uid + "/sessions/cloud-7",
                       Map{{"title", Value("Weekly sync")}, {"recap", Value("Budget review.")}, {"cloudSyncEnabled", Value(true)}});
    const Json row{{"id", 7}, {"firestore_id", "cloud-7"}, {"user_id", uid.toStdString()},
                   {"transcript", "Speaker 1: Budget review."}, {"duration", 60}};
    ShareServiceTwin::Script e;
    FirebaseApp *a = app.get();
    e.currentUid = [a] { return a->auth().currentUid(); };
    e.database = [a] { return &a->firestore(); };
    e.call = [a](QString name, Map data) -> QCoro::Task<Map> {
        const Value answer = co_await a->functions().httpsCallable(name).call(Value(std::move(data)));
        co_return answer.map();
    };
    e.ownedSession = [row](QString, QString target) -> std::optional<Json> {
        return target == "7" ? std::optional<Json>(row) : std::nullopt;
    };
    e.fullSession = [](Json r) -> QCoro::Task<std::optional<Json>> { co_return r; };
    e.validate = [a](Json session, QString owner) -> QCoro::Task<ShareValidationResult> {
        auto checking = session_share_validator::validateForSharing(std::move(session), std::move(owner),
                                                                    [a](QString path) -> QCoro::Task<std::optional<Map>> {
                                                                        const DocumentSnapshot doc = co_await a->firestore().doc(path).get(Source::Server);
                                                                        if (!doc.exists()) co_return std::nullopt;
                                                                        co_return doc.data();
                                                                    });
        co_return co_await std::move(checking);
    };
    e.hosts = ShareHosts{"https://app.rozi.invalid", "share.rozi.invalid", "share-eu.rozi.invalid"};
    ShareService service(e);
    ShareController controller(&service);
    controller.refreshShares();

    PublicShareScope scope;
    scope.transcript = true;
    const auto made = run(controller.createPublicLink(30, scope, "7", "Weekly sync"));
    ASSERT_TRUE(made) << controller.errorText().toStdString();
    clock_->advance(6s);
    settle([&] { return controller.shareLinks().size() == 1; });
    const QVariantMap card = ShareManagementModel::linkCard(controller.shareLinks()[0]);
    EXPECT_EQ(card["title"].toString(), "Weekly sync");
    QStringList lines;
    for (const QVariant &line : card["lines"].toList()) lines << line.toMap()["text"].toString();
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], "Public link");
    EXPECT_TRUE(lines[1].startsWith("Expires ")) << lines[1].toStdString();
    EXPECT_EQ(lines[2], "No views");
    EXPECT_EQ(lines[3], "Not viewed yet");
    EXPECT_EQ(lines[4], made->shareUrl);
    EXPECT_TRUE(card["canCopy"].toBool());
}

}  // namespace

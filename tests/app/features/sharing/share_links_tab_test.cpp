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

// Follows one link the whole way: the controller creates it through the cloud function, the live
// list brings it back, and linkCard turns it into the lines that are checked.
TEST_F(ShareLinksTab, APublicLinkShowsItsCardWithExpiryAndNoViews) {
    cloud_.installDevelopmentFunctions();
    auto app = client("a");
    const QString uid = signIn(*app, "demo@rozi.dev");
    // The session is already in the cloud, with a recap and with cloud sync on, before anything is
    // shared; the validator below reads its documents from there.
    cloud_.putDocument("(default)", "users/" + uid + "/sessions/cloud-7",
                       Map{{"title", Value("Weekly sync")}, {"recap", Value("Budget review.")}, {"cloudSyncEnabled", Value(true)}});
    // The local row of the same session. Its firestore_id ties local id 7 to the cloud document
    // cloud-7.
    const Json row{{"id", 7}, {"firestore_id", "cloud-7"}, {"user_id", uid.toStdString()},
                   {"transcript", "Speaker 1: Budget review."}, {"duration", 60}};
    ShareServiceTwin::Script e;
    // The callbacks are stored as copyable functions and cannot hold the unique_ptr, so they take
    // this plain pointer. The app is declared before the service and the controller and is
    // destroyed after them.
    FirebaseApp *a = app.get();
    e.currentUid = [a] { return a->auth().currentUid(); };
    e.database = [a] { return &a->firestore(); };
    e.call = [a](QString name, Map data) -> QCoro::Task<Map> {
        const Value answer = co_await a->functions().httpsCallable(name).call(Value(std::move(data)));
        co_return answer.map();
    };
    // Answers to the local id "7" alone, the one handed to createPublicLink; any other target,
    // cloud-7 included, counts as not owned.
    e.ownedSession = [row](QString, QString target) -> std::optional<Json> {
        return target == "7" ? std::optional<Json>(row) : std::nullopt;
    };
    e.fullSession = [](Json r) -> QCoro::Task<std::optional<Json>> { co_return r; };
    e.validate = [a](Json session, QString owner) -> QCoro::Task<ShareValidationResult> {
        auto checking = session_share_validator::validateForSharing(std::move(session), std::move(owner),
                                                                    [a](QString path) -> QCoro::Task<std::optional<Map>> {
                                                                        // Reads from the server and not from the client's
                                                                        // cache, so the check sees what the cloud holds. A
                                                                        // missing document is handed on as an empty
                                                                        // optional, not as an error.
                                                                        const DocumentSnapshot doc = co_await a->firestore().doc(path).get(Source::Server);
                                                                        if (!doc.exists()) co_return std::nullopt;
                                                                        co_return doc.data();
                                                                    });
        co_return co_await std::move(checking);
    };
    e.hosts = ShareHosts{"https://app.rozi.example", "share.rozi.example", "share-eu.rozi.example"};
    ShareService service(e);
    ShareController controller(&service);
    // Called before the link exists and not repeated by the test, so the new link has to reach the
    // list by itself.
    controller.refreshShares();

    PublicShareScope scope;
    scope.transcript = true;
    const auto made = run(controller.createPublicLink(30, scope, "7", "Weekly sync"));
    ASSERT_TRUE(made) << controller.errorText().toStdString();
    // Time is moved on by hand, then settle waits until the list holds exactly one link; the card
    // below reads index 0 and depends on that.
    clock_->advance(6s);
    settle([&] { return controller.shareLinks().size() == 1; });
    const QVariantMap card = ShareManagementModel::linkCard(controller.shareLinks()[0]);
    EXPECT_EQ(card["title"].toString(), "Weekly sync");
    QStringList lines;
    for (const QVariant &line : card["lines"].toList()) lines << line.toMap()["text"].toString();
    // Stops the test before the fixed indexes below could run past the end of the list. More than
    // five lines are allowed.
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], "Public link");
    EXPECT_TRUE(lines[1].startsWith("Expires ")) << lines[1].toStdString();
    EXPECT_EQ(lines[2], "No views");
    EXPECT_EQ(lines[3], "Not viewed yet");
    EXPECT_EQ(lines[4], "https://share.rozi.example/s/" + made->linkId);
    EXPECT_TRUE(card["canCopy"].toBool());
}

// A link whose address is on this build's placeholder hosts says that no share address is
// configured, in place of the address, and offers no copy; a real host keeps both.
TEST(ShareLinkCard, AnAddressOnAPlaceholderHostIsNeitherShownNorCopied) {
    const QString note = QStringLiteral("This build has no share address configured, so the link's address isn't available.");
    const struct {
        const char *name;
        bool isPublic;
        const char *url;
        bool used;
        // Says that the note is absent, which is not the same as the address being printed: an
        // invitation on a real host has true here and still shows no address.
        bool shown;
        bool canCopy;
    } cases[] = {
        {"public, real host", true, "https://share.rozi.example/s/l1", false, true, true},
        {"public, placeholder host", true, "https://share.rozi.invalid/s/l1", false, false, false},
        {"invitation, real host", false, "https://app.rozi.example/shared/l1", false, true, true},
        {"invitation, placeholder host", false, "https://app.rozi.invalid/shared/l1", false, false, false},
        {"used invitation, placeholder host", false, "https://app.rozi.invalid/shared/l1", true, true, false},
    };
    // The used invitation is the odd row. Its host is a placeholder, yet the card carries no note,
    // and it cannot be copied either. The unused one on the same address does carry the note.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ShareController::ShareLink link;
        link.id = "l1";
        link.isPublic = c.isPublic;
        link.displayUrl = QString::fromUtf8(c.url);
        // Left unset in the other rows, which makes those links unused.
        if (c.used) link.usedBy = QStringLiteral("u2");
        const QVariantMap card = ShareManagementModel::linkCard(link);
        QStringList lines;
        for (const QVariant &line : card["lines"].toList()) lines << line.toMap()["text"].toString();
        EXPECT_EQ(lines.contains(note), !c.shown) << lines.join(" | ").toStdString();
        // For the public link on the real host this expects the address among the lines; for the
        // four others it expects it to be missing, either because the link is an invitation or
        // because the host is a placeholder.
        EXPECT_EQ(lines.contains(link.displayUrl), c.isPublic && c.shown) << "only a public card prints its address";
        EXPECT_EQ(card["canCopy"].toBool(), c.canCopy);
    }
}

}  // namespace

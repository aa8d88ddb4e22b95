// The settings dialog's "Team admin" entry: shown only for an organisation's owner or administrator
// whose identity was resolved for the user still signed in; resolved again when the user changes;
// opens the organisation's page of the web application.
#include "shell/org_team_admin_link.h"

#include "core/config/deployment_config.h"
#include "support/run_task.h"
#include "ui/theme/toast_service.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The authentication repository as the entry sees it.
struct ScriptedAccount {
    QString uid = "u1";
    std::optional<AccountIdentity> identity;
    bool fails = false;
    int resolutions = 0;
    // Filled when the model registers its watcher through watchUser; calling it plays the notice
    // that the user changed.
    std::function<void()> userChanged;
    QList<QUrl> opened;

    // The functions capture this object, so the account must outlive the model, which is why the
    // tests declare it first. A test can change uid or identity afterwards and the model sees the
    // new value at its next call.
    OrgTeamAdminLinkModel::Environment environment() {
        OrgTeamAdminLinkModel::Environment e;
        e.signedInUid = [this] { return uid; };
        // The count goes up before the failure, so a failed resolution counts too. Being a
        // coroutine, it hands the exception to whoever awaits the task and does not throw at the
        // call.
        e.resolveIdentity = [this]() -> QCoro::Task<std::optional<AccountIdentity>> {
            ++resolutions;
            if (fails) throw std::runtime_error("token refresh failed");
            auto copy = identity;
            co_return copy;
        };
        e.watchUser = [this](QObject *, std::function<void()> changed) { userChanged = std::move(changed); };
        e.openUrl = [this](const QUrl &url) {
            opened << url;
            // True stands for an address that was opened, which openAdmin() passes on as its own
            // result.
            return true;
        };
        return e;
    }
};

// Builds the identity through the same fromClaims() parsing that real claims take. A null orgId or
// role leaves that claim out altogether, which is not the same as an empty one.
AccountIdentity identityOf(const QString &uid, const char *orgId, const char *role) {
    firebase::Map claims;
    if (orgId) claims.set("orgId", orgId);
    if (role) claims.set("role", role);
    return AccountIdentity::fromClaims(claims, uid);
}

// Several passes, because work done in one pass of the event loop can post more work for the next.
void turn() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

struct IdentityCase {
    const char *name;
    std::optional<AccountIdentity> identity;
    bool fails;
    bool shown;
};

// Each row builds a fresh model for the signed-in user "u1". The spaces around " admin " must not
// matter, while "owner" without an organisation is not enough, and neither is an owner's identity
// that belongs to "u2".
TEST(AppComponentsOrgTeamAdminLink, ShownOnlyForAnOrganisationsOwnerOrAdministrator) {
    const IdentityCase cases[] = {
        {"owner", identityOf("u1", "org-1", "owner"), false, true},
        {"admin", identityOf("u1", "org-1", " admin "), false, true},
        {"member", identityOf("u1", "org-1", "member"), false, false},
        {"no_role", identityOf("u1", "org-1", nullptr), false, false},
        {"personal_account_with_a_role", identityOf("u1", nullptr, "owner"), false, false},
        {"identity_of_another_user", identityOf("u2", "org-1", "owner"), false, false},
        {"nothing_resolved", std::nullopt, false, false},
        {"resolution_failed", std::nullopt, true, false},
    };
    for (const auto &c : cases) {
        ScriptedAccount account;
        account.identity = c.identity;
        account.fails = c.fails;
        OrgTeamAdminLinkModel link(account.environment(), nullptr);
        turn();
        EXPECT_EQ(link.shown(), c.shown) << c.name;
        // Exactly one resolution for every row, the failing one included: a failure hides the
        // entry and is not tried again by itself.
        EXPECT_EQ(account.resolutions, 1) << c.name;
    }
}

TEST(AppComponentsOrgTeamAdminLink, EmptyWithoutARepositoryOrASignedInUser) {
    ScriptedAccount account;
    account.identity = identityOf("u1", "org-1", "owner");
    // A copy of the environment with one function emptied. The rest still points at the account,
    // so an unwanted resolution would show up in its counter.
    OrgTeamAdminLinkModel::Environment none = account.environment();
    none.signedInUid = nullptr;
    OrgTeamAdminLinkModel noRepository(none, nullptr);
    turn();
    EXPECT_FALSE(noRepository.shown());
    EXPECT_EQ(account.resolutions, 0);

    // The repository is there this time but names nobody, and the identity left in the account
    // must not be asked for.
    account.uid.clear();
    OrgTeamAdminLinkModel signedOut(account.environment(), nullptr);
    turn();
    EXPECT_FALSE(signedOut.shown());
    EXPECT_EQ(account.resolutions, 0);
}

// Another user signs in: the entry hides and resolves that user's identity after the current turn;
// signing out leaves it empty.
TEST(AppComponentsOrgTeamAdminLink, AnotherUserIsResolvedAfresh) {
    ScriptedAccount account;
    account.identity = identityOf("u1", "org-1", "owner");
    OrgTeamAdminLinkModel link(account.environment(), nullptr);
    turn();
    ASSERT_TRUE(link.shown());
    ASSERT_TRUE(account.userChanged);

    account.uid = "u2";
    account.identity = identityOf("u2", "org-2", "member");
    // Only the notice makes the model look again; the new uid and identity set above have no
    // effect on it by themselves.
    account.userChanged();
    EXPECT_TRUE(link.shown()) << "nothing changes before the next turn";
    turn();
    EXPECT_FALSE(link.shown());
    EXPECT_EQ(account.resolutions, 2);

    account.identity = identityOf("u3", "org-3", "admin");
    account.uid = "u3";
    account.userChanged();
    turn();
    // The third resolution: u1 at construction, then u2, then u3. The sign-out below adds none.
    EXPECT_TRUE(link.shown());

    account.uid.clear();
    account.userChanged();
    turn();
    EXPECT_FALSE(link.shown());
    EXPECT_EQ(account.resolutions, 3) << "no resolution while signed out";

    // A change notice for the same user resolves nothing.
    account.userChanged();
    turn();
    EXPECT_EQ(account.resolutions, 3);
}

// A tap opens the web app's organisation page; a build whose web app address is a placeholder or
// missing opens nothing and says that no web app address is configured.
TEST(AppComponentsOrgTeamAdminLink, OpensTheOrganisationPageOfTheWebApplication) {
    // The page's address is the configured origin followed by "/#/org". The last two rows expect
    // no opened page but an error message.
    const struct {
        const char *name;
        const char *origin;
        const char *opened;  // nullptr: nothing opened
    } cases[] = {
        {"real address", "https://app.rozi.example", "https://app.rozi.example/#/org"},
        {"placeholder address", "https://app.rozi.invalid", nullptr},
        {"no address", "", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ToastOverlay toasts;
        // Messages are process-wide, so those of an earlier test or row are dismissed before this
        // row's overlay becomes the current one.
        ToastService::dismissAll();
        ToastOverlay::setCurrent(&toasts);
        DeploymentConfig config = DeploymentConfig::builtIn();
        config.webAppOrigin = QString::fromUtf8(c.origin);
        DeploymentConfig::setCurrent(config);
        ScriptedAccount account;
        OrgTeamAdminLinkModel link(account.environment(), nullptr);
        // The return value tells whether a page was opened, so it must agree with what the account
        // recorded.
        EXPECT_EQ(link.openAdmin(), c.opened != nullptr);
        QCoreApplication::processEvents();
        // Each message is flattened to "title / description", so one comparison checks both texts
        // and that there is just one message.
        QStringList shown;
        for (const QString &id : toasts.ids())
            if (const auto *card = toasts.card(id)) shown << card->title + " / " + card->description;
        if (c.opened) {
            EXPECT_EQ(account.opened, QList<QUrl>{QUrl(QString::fromUtf8(c.opened))});
            EXPECT_TRUE(shown.isEmpty()) << shown.join(" | ").toStdString();
        } else {
            EXPECT_TRUE(account.opened.isEmpty());
            EXPECT_EQ(shown, QStringList{"Error / This build has no web app address configured, so the Team admin page can't be opened."});
        }
        // The overlay is local to this row, so it is emptied and unset before it is destroyed; the
        // service must not be left pointing at it.
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
    }
    // The configuration is process-wide as well, and later tests expect the built-in one.
    DeploymentConfig::resetToBuiltIn();
}

}  // namespace

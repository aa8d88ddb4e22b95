/*
 * Picks the name, region and address of a cloud function from the account's data region. Callables
 * are routed by a name set compiled in here, HTTP functions by the URL tables of the current
 * DeploymentConfig, so an EU deployment is declared in a different place for each kind. The
 * configuration is fetched anew at each call that needs it.
 */
#include "firebase_config.h"

#include <QSet>

namespace {

// Names are listed without the "EU" suffix and matched case-sensitively. Adding one sends EU
// accounts to the suffixed name in europe-west3, so that function must exist there; a name left
// out goes to us-central1 for every account.
const QSet<QString> &euCallables() {
    static const QSet<QString> names = {
        "validateShareLink", "accessShareLink", "createShareLink", "createPublicShareLink", "revokeShare",
        "revokeShareLink", "onUserDeleted", "verifyUserTreeDeletion", "getWebhooks", "createWebhook",
        "deleteWebhook", "updateWebhook", "testWebhook", "disconnectCalendar", "manageCalendarConnections",
        "connectMicrosoftCalendar", "fetchNextCalendarEvent", "getSharedSessions", "getSharedTopics",
        "getSharedTopicSessions", "getOwnedTopicSessions", "omiCreateLinkNonce", "teamGetAccessState",
        "sharedTopicList", "sharedTopicCreate", "sharedTopicUpdate", "sharedTopicDelete",
        "sharedTopicListSessions", "sharedTopicGetSession", "sharedTopicGetContext", "sharedTopicGetAccess",
        "sharedTopicManageAccess", "teammateShareRead", "teammateShareManage", "teamMutateOrgContext",
        "teamStartOrgAttachmentUpload", "teamUploadOrgAttachmentChunks", "teamFinalizeOrgAttachment",
        "teamRemoveOrgAttachment", "teamDiscardOrgAttachmentDraft", "teamListOrgContexts",
        "teamGetOrgContextChunks", "teamGetOrgContextVectors", "teamSetCloudSyncPreference",
        "orgSetCloudSyncPolicy", "orgSetRecapEmailPolicy", "orgSetOutsideSharingPolicy", "omiLink", "omiUnlink",
        "omiStatus", "orgCreate", "orgInviteMember", "orgAcceptInvite", "orgRenameOrg", "orgSetMemberRole",
        "orgScheduleDeletion", "orgCancelDeletion", "orgRemoveMember", "orgReinstateMember",
        "orgGetCurrentMembership", "orgGetAdminView", "orgRevokeInvite", "orgResendInvite",
    };
    return names;
}

const QSet<QString> &stampedFunctions() {
    static const QSet<QString> names = {"proxyPortkeyHttp"};
    return names;
}

std::optional<QString> lookup(const std::map<QString, QString> &table, const QString &name) {
    const auto it = table.find(name);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

}  // namespace

bool FirebaseConfig::hasEuCopy(const QString &functionName) { return euCallables().contains(functionName); }

// For an EU account "omiLink" becomes "omiLinkEU" in europe-west3, while a name outside the set
// keeps its name and us-central1. baseUrl stays empty here; callableFor fills it in.
CallableTarget FirebaseConfig::resolveCallable(const QString &functionName, DataProtectionRegion region) {
    CallableTarget target;
    if (region == DataProtectionRegion::Eu && hasEuCopy(functionName)) {
        target.name = functionName + "EU";
        target.region = kEuRegion;
    } else {
        target.name = functionName;
        target.region = kDefaultRegion;
    }
    return target;
}

CallableTarget FirebaseConfig::callableFor(const QString &functionName, DataProtectionRegion region) {
    CallableTarget target = resolveCallable(functionName, region);
    const DeploymentConfig &config = DeploymentConfig::current();
    // Works on a copy because replace edits the string in place and the configuration is shared.
    // The region filled in is the resolved one, not the account's, so the endpoint matches the
    // function name.
    target.baseUrl = QString(config.callableBaseUrl)
                         .replace("{region}", target.region)
                         .replace("{projectId}", config.firebase.projectId);
    return target;
}

std::optional<QString> FirebaseConfig::getCloudRunUrl(const QString &functionName, DataProtectionRegion region) {
    const DeploymentConfig &config = DeploymentConfig::current();
    // An EU account whose function has no EU entry falls through to the default table, so a URL
    // returned for it is not necessarily an EU one.
    if (region == DataProtectionRegion::Eu) {
        if (auto eu = lookup(config.httpFunctionsEu, functionName)) return eu;
    }
    return lookup(config.httpFunctionsDefault, functionName);
}

std::optional<QString> FirebaseConfig::getFallbackCloudRunUrl(const QString &functionName,
                                                              DataProtectionRegion region) {
    // An EU account gets no fallback because getCloudRunUrl already prefers the EU entry for it.
    if (region == DataProtectionRegion::Eu || !stampsResponses(functionName)) return std::nullopt;
    return lookup(DeploymentConfig::current().httpFunctionsEu, functionName);
}

bool FirebaseConfig::stampsResponses(const QString &functionName) { return stampedFunctions().contains(functionName); }

QString FirebaseConfig::getApiBaseUrl(DataProtectionRegion region) {
    const DeploymentConfig &config = DeploymentConfig::current();
    return region == DataProtectionRegion::Eu ? config.apiBaseEu : config.apiBaseDefault;
}

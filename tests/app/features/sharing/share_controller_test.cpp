// The share controller's one user text per failure: the cloud's organisation reasons first, then
// the failure's text by its first matching part, with the organisation-only row.
#include <gtest/gtest.h>

#include <firebase/errors.h>

#include "features/sharing/share_controller.h"

using firebase::FirebaseFunctionsException;
using firebase::Map;
using firebase::Value;

namespace {

// Keeps code and message the same for both refusals and puts the reason in the details map. A user
// text that differs by reason can therefore come only from the details.
FirebaseFunctionsException refusal(const char *reason) {
    return FirebaseFunctionsException("failed-precondition", "refused", Value(Map{{"reason", Value(reason)}}));
}

TEST(ShareControllerTexts, EachFailureGetsItsUserText) {
    struct Case {
        const char *name;
        // A function that throws lets exceptions of unrelated types share one table and keeps
        // their real type. The catch by reference below preserves it, so errorMessageFor can still
        // tell a recap failure from a cloud refusal.
        std::function<void()> raise;
        bool publicLink;
        bool org;
        const char *text;
    };
    // Some rows come in pairs that differ in one thing. shareSync.needsCloudSync has its own text
    // when org is true and the general one when it is false. "Not authenticated" asks the user to
    // sign in while "User not authenticated" gets the general text, so a match that ignored upper
    // and lower case would change the second row.
    const Case cases[] = {
        {"outside sharing off", [] { throw refusal("org-outside-sharing-disabled"); }, false, false,
         "Your team admin turned off sharing outside the team."},
        {"unsupported, personal e-mail", [] { throw refusal("org-account-share-unsupported"); }, false, true,
         "An error occurred while sharing. Please try again."},
        {"user not found", [] { throw ShareException("User not found"); }, false, false, "User not found. The invitation wasn't sent."},
        {"signed out create", [] { throw ShareException("Not authenticated"); }, false, false, "Please sign in to share content."},
        {"signed out revoke", [] { throw ShareException("User not authenticated"); }, false, false,
         "An error occurred while sharing. Please try again."},
        {"not own session", [] { throw ShareException("Session not found or you don't have permission to share it"); }, false, false,
         "Unable to share this content. Please ensure it exists and you have permission."},
        {"declined", [] { throw ShareException("shareSync.userDeclined"); }, false, false, "Sharing cancelled."},
        {"device only, org", [] { throw ShareException("shareSync.needsCloudSync"); }, false, true,
         "This Session is only on this device. Sessions can be shared outside your team once they're in the cloud."},
        {"device only, personal", [] { throw ShareException("shareSync.needsCloudSync"); }, false, false,
         "An error occurred while sharing. Please try again."},
        {"topic sync off", [] { throw ShareException("shareTopic.needsCloudSync"); }, false, false,
         "Turn on Cloud Sync to invite someone to a Topic."},
        {"recap required", [] { throw PublicShareRecapRequiredException(); }, true, false,
         "This session needs a recap before it can be published."},
        {"nothing chosen", [] { throw PublicShareContentRequiredException(); }, true, false, "Select at least one thing to share"},
        {"cloud message", [] { throw FirebaseFunctionsException("invalid-argument", "Invalid email address"); }, false, false,
         "Please enter a valid email address."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool org = c.org;
        // The lookup of a text needs no share service, hence the null pointer. The organisation
        // answer is fixed per controller through the captured copy, so each row builds its own.
        ShareController controller(nullptr, ShareController::Environment{[org] { return org; }, {}});
        try {
            c.raise();
        } catch (const std::exception &e) {
            // The expected texts are compared whole, so changing a word or a full stop in the
            // controller means changing its row here.
            EXPECT_EQ(controller.errorMessageFor(e, c.publicLink).toStdString(), c.text);
        }
    }
}

}  // namespace

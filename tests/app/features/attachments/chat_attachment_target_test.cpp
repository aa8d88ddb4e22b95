// The session a chat's photos and files belong to, as a table of what runs here and elsewhere.
#include "features/attachments/ports.h"

#include <gtest/gtest.h>

namespace {

// Feeds rows of local and remote session state to chatAttachmentTargetSessionId and compares its
// answer. A session active or paused on this device decides alone, through the current row, even
// when that yields no id. Otherwise a followed id comes first, then the account's active session,
// then the one that ended last.
struct TargetCase {
    const char *name;
    std::optional<QString> active;     // the account's active session
    std::optional<QString> current;    // the history store's current row
    bool paused;
    bool localActive;
    bool following;
    std::optional<QString> last;       // the session that ended last
    std::optional<QString> followed;
    std::optional<QString> expected;
};

// An id that is present but empty, unlike nullopt. The rows using it expect the function to pass
// over it or answer nullopt, not to hand back an empty id.
const QString kNone;

TEST(ChatAttachmentTarget, FollowsTheLocalSessionThenTheRemoteOneThenTheLastEnded) {
    const TargetCase cases[] = {
        {"active_here", "remote", "cur", false, true, false, "last", std::nullopt, "cur"},
        {"active_here_without_a_cloud_id_even_when_following", "remote", std::nullopt, false, true, true, "last", "followed", std::nullopt},
        {"active_here_with_an_empty_cloud_id", std::nullopt, kNone, false, true, false, "last", std::nullopt, std::nullopt},
        {"paused_with_a_cloud_id", "remote", "cur", true, false, false, "last", std::nullopt, "cur"},
        {"paused_without_a_cloud_id_and_active_elsewhere", "remote", std::nullopt, true, false, false, "last", std::nullopt, std::nullopt},
        {"following_prefers_the_followed_id", "remote", std::nullopt, false, false, true, "last", "followed", "followed"},
        {"following_with_an_empty_id_takes_the_active_one", "remote", std::nullopt, false, false, true, "last", kNone, "remote"},
        {"following_without_any_id_takes_the_last", std::nullopt, std::nullopt, false, false, true, "last", std::nullopt, "last"},
        {"active_elsewhere_not_following", "remote", std::nullopt, false, false, false, "last", std::nullopt, "remote"},
        {"nothing_live_anywhere", std::nullopt, std::nullopt, false, false, false, "last", std::nullopt, "last"},
        {"nothing_at_all", std::nullopt, std::nullopt, false, false, false, kNone, std::nullopt, std::nullopt},
    };
    for (const TargetCase &c : cases) {
        // Names the row in a failure message, since all rows run through the one expectation
        // below.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chatAttachmentTargetSessionId(c.active, c.current, c.paused, c.localActive, c.following, c.last, c.followed), c.expected);
    }
}

}  // namespace

// Sessions joining a team topic: which need an upload first (signed out, no permission, a failing
// read), which is the one being recorded, and the preparation before they are filed: the sharing
// notice or the upload dialog (at most one), the hint for the session being recorded, and the
// upload dialog's run with its toasts (it says yes only when a session was added).
#include "features/topics/team_topic_prompts.h"
#include "support/team_topic_upload_twin.h"
#include "features/topics/team_topic_upload.h"

#include "support/run_task.h"
#include "ui/theme/toast_service.h"

#include <QCoreApplication>

#include <memory>
#include <set>

#include <gtest/gtest.h>

using rozi::test::runTask;
using rozi::test::spinUntil;
using Session = team_topic_upload::Session;

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Ids are JSON values, so a case can pass a number, a text such as "12", or leave the cloud id
// out. A null cloud id writes no firestore_id key at all, which is how the local-id fallback of
// isLive is reached.
Session session(nlohmann::ordered_json id, nlohmann::ordered_json cloudId = nullptr) {
    Session s{{"id", id}};
    if (!cloudId.is_null()) s["firestore_id"] = cloudId;
    return s;
}

// The upload permissions by local id (a failing read for id 99), and the session being recorded.
struct Store {
    QString uid = QStringLiteral("ann");
    std::set<qint64> allowed;
    std::optional<Session> live;
    std::vector<std::pair<std::optional<qint64>, bool>> asked;  // local id, stored only
    // The closures point back at this Store, so it has to outlive the rules made from it. Changes
    // to uid, allowed or live made afterwards are seen by rules already handed out.
    TeamTopicRulesTwin::Script rules() {
        TeamTopicRulesTwin::Script r;
        r.uid = [this] { return uid; };
        r.mayUpload = [this](QString, std::optional<qint64> localId, std::optional<QString>, bool storedOnly) -> QCoro::Task<bool> {
            // Recorded before the throw for 99, so a failing read still counts as asked. An absent
            // local id is recorded as none and then answered with no, without looking into the
            // set.
            asked.emplace_back(localId, storedOnly);
            if (localId == 99) throw std::runtime_error("unreadable");
            co_return localId && allowed.count(*localId);
        };
        r.liveSession = [this] { return live; };
        return r;
    }
};

TEST(TeamTopicUploadRules, ASessionNeedsAnUploadUnlessItsPermissionIsReadAndGiven) {
    Store store;
    store.allowed = {1, 12};
    // askedId is the local id the permission read should receive. The text "12" becomes 12 when
    // the stored permission is wanted, and 12 is allowed, so no upload is needed. The same text in
    // an ordinary check reaches the read as none and so needs one, and "12a" is none even for the
    // stored permission.
    struct Case {
        const char *name;
        Session session;
        bool storedOnly;
        QString uid;
        bool needs;
        std::optional<qint64> askedId;
    } cases[] = {
        {"allowed", session(1), false, "ann", false, 1},
        {"kept on this device", session(2), false, "ann", true, 2},
        {"signed out", session(1), false, "", true, std::nullopt},
        {"a permission that cannot be read", session(99), false, "ann", true, 99},
        {"a text id read for the stored permission", session("12"), true, "ann", false, 12},
        {"a text id is no local id otherwise", session("12"), false, "ann", true, std::nullopt},
        {"a text id that is no number", session("12a"), true, "ann", true, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store.uid = c.uid;
        store.asked.clear();
        EXPECT_EQ(runTask(team_topic_upload::needsUpload(store.rules(), c.session, c.storedOnly)), c.needs);
        // With an empty uid the answer is "needs an upload" without a read, so there is no first
        // entry to compare and the list has to stay empty.
        if (!c.uid.isEmpty()) {
            ASSERT_EQ(store.asked.size(), 1u);
            EXPECT_EQ(store.asked[0].first, c.askedId);
            EXPECT_EQ(store.asked[0].second, c.storedOnly);
        } else {
            EXPECT_TRUE(store.asked.empty()) << "nothing asked for nobody";
        }
    }
    // Set again so that the checks below do not depend on which row of the table ran last.
    store.uid = QStringLiteral("ann");
    EXPECT_FALSE(runTask(team_topic_upload::anyNeedsUpload(store.rules(), {}, false)));
    store.asked.clear();
    // Session 1 is allowed and 2 is not, so the answer is known after two reads and session 3 is
    // left unread. The empty list above gives no, as nothing in it needs an upload.
    EXPECT_TRUE(runTask(team_topic_upload::anyNeedsUpload(store.rules(), {session(1), session(2), session(3)}, false)));
    EXPECT_EQ(store.asked.size(), 2u) << "stops at the first that needs one";

    // The session being recorded: by cloud id when the session has one, else by local id.
    store.live = session(5, "cloud-5");
    // Session 7 is the live one because its cloud id equals cloud-5, although the local ids 7 and
    // 5 differ. The next check is the reverse: the same local id 5 with another cloud id is a
    // different session. An object with neither id matches nothing.
    EXPECT_TRUE(team_topic_upload::isLive(store.rules(), session(7, "cloud-5")));
    EXPECT_FALSE(team_topic_upload::isLive(store.rules(), session(5, "cloud-6")));
    EXPECT_TRUE(team_topic_upload::isLive(store.rules(), session(5)));
    EXPECT_FALSE(team_topic_upload::isLive(store.rules(), Session::object()));
    store.live.reset();
    EXPECT_FALSE(team_topic_upload::isLive(store.rules(), session(5)));
}

// The preparation's questions as scripted answers, recording what was asked.
struct Questions {
    Store store;
    bool noticeSeen = false;
    bool noticeAnswer = true;
    std::optional<bool> uploadAnswer = true;  // none: the dialog runs the assignments
    // One log for the four kinds of question, so a comparison with it checks their order as well
    // as which of them were put.
    QStringList asked;
    std::vector<TeamTopicPrompts::Upload> dialogs;
    // The rules point into `store` and the other closures into this object, so Questions must stay
    // in place until the preparation has finished.
    TeamTopicPreparationTwin::Script preparation() {
        TeamTopicPreparationTwin::Script p;
        p.rules = store.rules();
        // The controller's readiness: the notice only until it was confirmed once.
        p.prepare = [this](std::function<QCoro::Task<bool>()> confirmNotice) -> QCoro::Task<bool> {
            asked << "prepare";
            // Once the notice was seen, the callback is not run at all. Otherwise the callback
            // decides, and a no leaves noticeSeen false, so the next preparation would ask again.
            if (noticeSeen) co_return true;
            QCoro::Task<bool> confirming = confirmNotice();
            const bool confirmed = co_await std::move(confirming);
            if (confirmed) noticeSeen = true;
            co_return confirmed;
        };
        p.confirmSharingNotice = [this]() -> QCoro::Task<bool> {
            asked << "notice";
            co_return noticeAnswer;
        };
        p.warn = [this](QString text) { asked << "warn: " + text; };
        p.uploadDialog = [this](TeamTopicPrompts::Upload upload) -> QCoro::Task<bool> {
            // The first number is the sessions that need an upload and the second is the sessions
            // handed over: with 1 allowed, the sessions 1, 2 and 3 give "upload 2 of 3".
            asked << QStringLiteral("upload %1 of %2").arg(upload.needingUpload).arg(upload.sessions.size());
            dialogs.push_back(upload);
            if (uploadAnswer) co_return *uploadAnswer;
            QCoro::Task<int> running = TeamTopicPrompts::uploadAndAssign(upload);
            co_return co_await std::move(running) < int(upload.sessions.size());
        };
        return p;
    }
};

// The answer true leaves the filing to the caller; false means the dialog has dealt with it or
// nothing is to be filed. With session 1 allowed and sessions 1, 2 and 3 given, the first-time row
// runs the notice callback, yet "notice" is missing from its log: the dialog takes its place. A
// yes from the dialog gives answer false and one completion, a cancel gives false and none.
TEST(TeamTopicUploadPreparation, AsksAtMostOneOfTheNoticeAndTheUploadDialogAndRefusesTheSessionBeingRecorded) {
    struct Case {
        const char *name;
        std::vector<Session> sessions;
        bool noticeSeen;
        bool live;                  // session 2 is being recorded
        std::optional<bool> dialog;  // the upload dialog's answer
        bool answer;                // the caller shall assign itself
        QStringList asked;
        int completed;
    } cases[] = {
        {"uploaded sessions, first time", {session(1)}, false, false, true, true, {"prepare", "notice"}, 0},
        {"uploaded sessions, notice seen", {session(1)}, true, false, true, true, {"prepare"}, 0},
        {"a device-only session, first time: the dialog instead of the notice", {session(1), session(2), session(3)}, false, false, true,
         false, {"prepare", "upload 2 of 3"}, 1},
        {"a device-only session, notice seen", {session(2)}, true, false, true, false, {"prepare", "upload 1 of 1"}, 1},
        {"the dialog cancelled", {session(2)}, true, false, false, false, {"prepare", "upload 1 of 1"}, 0},
        {"the session being recorded, only on this device", {session(2)}, true, true, true, false,
         {"prepare", "warn: You can add this Session to a team Topic after it ends."}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Questions q;
        q.store.allowed = {1};
        q.noticeSeen = c.noticeSeen;
        q.uploadAnswer = c.dialog;
        // Marks session 2 as live by its local id, as it has no cloud id. That row scripts a yes
        // for the dialog, so the missing "upload" entry shows that the warning ended the
        // preparation before a dialog could open.
        if (c.live) q.store.live = session(2);
        int completed = 0;
        std::vector<Session> assigned;
        auto assignConfirmed = [&assigned](Session s) -> QCoro::Task<void> {
            assigned.push_back(s);
            co_return;
        };
        const QObject screen;
        const bool answer = runTask(team_topic_upload::prepareTeamTopicUpload(q.preparation(), screen, assignConfirmed,
                                                                              [&completed] { ++completed; }, c.sessions,
                                                                              QStringLiteral("Launch")));
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(q.asked, c.asked);
        EXPECT_EQ(completed, c.completed);
        if (!q.dialogs.empty()) {
            EXPECT_EQ(q.dialogs[0].topicName, QStringLiteral("Launch"));
            EXPECT_EQ(q.dialogs[0].sessions.size(), c.sessions.size()) << "every session goes to the dialog";
        }
    }
}

TEST(TeamTopicUploadPreparation, AScreenClosedDuringTheReadinessGetsNoDialog) {
    for (const bool noticeSeen : {false, true}) {
        SCOPED_TRACE(noticeSeen ? "notice seen" : "first time");
        Questions q;
        q.noticeSeen = noticeSeen;
        // Held by pointer so that it can be destroyed in the middle of the preparation, which was
        // handed a plain reference to it.
        auto screen = std::make_unique<QObject>();
        TeamTopicPreparationTwin::Script p = q.preparation();
        // The screen goes while the readiness is asked.
        p.prepare = [&screen, ready = p.prepare](std::function<QCoro::Task<bool>()> confirmNotice) -> QCoro::Task<bool> {
            // The screen goes first and the usual readiness runs after it. `ready` is a copy of
            // the former prepare, taken before the assignment replaces it, so the call does not
            // come back to this closure.
            screen.reset();
            QCoro::Task<bool> preparing = ready(std::move(confirmNotice));
            co_return co_await std::move(preparing);
        };
        int assigned = 0;
        auto assignConfirmed = [&assigned](Session) -> QCoro::Task<void> {
            ++assigned;
            co_return;
        };
        EXPECT_FALSE(runTask(team_topic_upload::prepareTeamTopicUpload(std::move(p), *screen, assignConfirmed, {}, {session(2)},
                                                                       QStringLiteral("Launch"))));
        // Holds for both rounds: on the first-time round the readiness does run the notice
        // callback, and still neither the notice nor the dialog for session 2 is put to the user.
        EXPECT_EQ(q.asked, QStringList{"prepare"});
        EXPECT_TRUE(q.dialogs.empty());
        EXPECT_EQ(assigned, 0);
    }
}

struct UploadDialog : ::testing::Test {
    ToastOverlay toasts;
    void SetUp() override { ToastOverlay::setCurrent(&toasts); }
    // Runs before the overlay member is destroyed. The toasts are dismissed while the overlay is
    // still the current one, and then the pointer to it is cleared so that it cannot outlast the
    // fixture.
    void TearDown() override {
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
    }
    QStringList texts() const {
        QStringList out;
        for (const QString &id : toasts.ids())
            if (const ToastOverlay::Card *card = toasts.card(id)) out << card->title + QStringLiteral(" / ") + card->description;
        return out;
    }
};

TEST_F(UploadDialog, AddsEverySessionTellsWhatFailedAndSaysYesOnlyWhenOneWasAdded) {
    // The dialog's headline counts every session being added; its text counts those only on this
    // device.
    const QString one = QStringLiteral("Add this Session to Launch? | This Session is only on this device. Adding it to a team Topic "
                                       "uploads it to the cloud, and everyone who can open that Topic will see it.");
    const auto many = [](int count, int needing) {
        return QStringLiteral("Add %1 Sessions to Launch? | %2 of these Sessions are only on this device. Adding them to a team Topic "
                              "uploads them to the cloud, and everyone who can open that Topic will see them.")
            .arg(count)
            .arg(needing);
    };
    // `failing` holds session ids, which here count from 0. With three sessions and {1} failing,
    // all three are tried, one is reported as failed and the answer is yes, since two were added.
    // The count in the toast is of failures among all sessions: the row with one needing an upload
    // still reports two. A lone session gets a wording without a number.
    struct Case {
        const char *name;
        int sessions;
        int needing;
        std::set<int> failing;
        bool yes;
        QString toast;
        QString dialog;
    } cases[] = {
        {"all added", 3, 2, {}, true, "Success / Session uploaded and added to Launch", many(3, 2)},
        {"one of three failed", 3, 3, {1}, true, "Error / Could not upload 1 Session. It was not added to Launch. Please try again.", many(3, 3)},
        {"two of three failed", 3, 1, {0, 2}, true, "Error / Could not upload 2 Sessions. They were not added to Launch. Please try again.",
         many(3, 1)},
        {"the only one failed", 1, 1, {0}, false, "Error / Could not upload session. It was not added to Launch. Please try again.", one},
        {"every one failed", 2, 2, {0, 1}, false, "Error / Could not upload 2 Sessions. They were not added to Launch. Please try again.",
         many(2, 2)},
    };
    // The prompts object is shared by the whole process. The connections below use `view` as their
    // context, so Qt drops them when it is destroyed at the end of the test.
    TeamTopicPrompts &prompts = TeamTopicPrompts::instance();
    // The window's view: starts the upload at once and records whether it was told to close.
    QObject view;
    std::vector<int> uploading;
    QStringList dialogs;
    QObject::connect(&prompts, &TeamTopicPrompts::confirmRequested, &view, [] {});
    QObject::connect(&prompts, &TeamTopicPrompts::uploadRequested, &view,
                     [&prompts, &dialogs](int request, const QString &headline, const QString &body) {
                         dialogs << headline + QStringLiteral(" | ") + body;
                         prompts.startUpload(request);
                     });
    QObject::connect(&prompts, &TeamTopicPrompts::uploadingChanged, &view, [&uploading, &prompts](int request, bool on) {
        if (!on) return;
        uploading.push_back(request);
        // Sent from inside the run, this no would turn the result into a refusal if it were taken;
        // the rows with an added session still expect yes.
        prompts.answer(request, false);  // a cancel while uploading does nothing
    });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the toast of the row before, since texts() is compared as a whole list with a
        // single entry.
        ToastService::dismissAll();
        uploading.clear();
        dialogs.clear();
        std::vector<int> tried;
        TeamTopicPrompts::Upload upload;
        upload.topicName = QStringLiteral("Launch");
        for (int i = 0; i < c.sessions; ++i) upload.sessions.push_back(session(i));
        upload.needingUpload = c.needing;
        upload.assignConfirmed = [&tried, &c](Session s) -> QCoro::Task<void> {
            const int id = s["id"].get<int>();
            // Noted before the throw, so `tried` counts the attempts and not the successes.
            tried.push_back(id);
            if (c.failing.count(id)) throw std::runtime_error("offline");
            co_return;
        };
        EXPECT_EQ(runTask(prompts.upload(upload)), c.yes);
        EXPECT_EQ(uploading.size(), 1u);
        EXPECT_EQ(int(tried.size()), c.sessions) << "a failure does not stop the others";
        EXPECT_EQ(texts(), QStringList{c.toast});
        EXPECT_EQ(dialogs, QStringList{c.dialog});
    }

    // Cancelled before uploading: no, nothing added.
    QObject::disconnect(&prompts, &TeamTopicPrompts::uploadRequested, &view, nullptr);
    // Answers true without startUpload. The result is still no, because a yes has to come from a
    // run that added a session.
    QObject::connect(&prompts, &TeamTopicPrompts::uploadRequested, &view, [&prompts](int request) { prompts.answer(request, true); });
    bool added = false;
    TeamTopicPrompts::Upload upload{QStringLiteral("Launch"), {session(1)}, 1, [&added](Session) -> QCoro::Task<void> {
                                        added = true;
                                        co_return;
                                    }};
    EXPECT_FALSE(runTask(prompts.upload(upload))) << "only uploading says yes";
    EXPECT_FALSE(added);
}

}  // namespace

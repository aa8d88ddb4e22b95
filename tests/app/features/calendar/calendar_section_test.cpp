// The calendar section of the automation settings on virtual time: the account limit, a pending
// Outlook attempt whose consent hint and expiry rebuild the section by themselves, which failures
// show the consent panel and what its Try again does, disconnecting with and without the question,
// and the two switches.
#include "features/calendar/calendar_section_model.h"

#include "runtime/clock.h"

#include "support/run_task.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Both the script and the record of one test. ScriptedCalendars keeps only a raw pointer to it, so
// it has to be declared before the section and outlive it. A field changed after the section was
// built shows only at the section's next rebuild.
struct Calendars {
    std::vector<CalendarAccount> accounts;
    std::optional<CalendarConnectAttempt> attempt;
    CalendarConnectState state;
    bool ownsFailed = false;
    bool confirm = false;
    int questions = 0;
    QStringList actions;
    bool autoDetect = false;
    // Runs inside the question's handler, before the answer is queued, so a test can change the
    // accounts while the dialog would still be open.
    std::function<void()> whileAsking;
};

// The App as `c` scripts it; what the section asks of it is recorded in `c->actions`.
class ScriptedCalendars final : public CalendarSectionModel::Sources {
public:
    explicit ScriptedCalendars(Calendars *c) : c_(c) {}
    std::vector<CalendarAccount> accounts() override { return c_->accounts; }
    std::optional<CalendarConnectAttempt> attempt() override { return c_->attempt; }
    CalendarConnectState connectState() override { return c_->state; }
    // Ignores which attempt is asked about; the flag answers for whatever attempt the script
    // holds.
    bool ownsFailedOutlookAttempt(const CalendarConnectAttempt &) override { return c_->ownsFailed; }
    QString resultForReason(QString reason) override { return reason; }
    void addGoogle() override { c_->actions << "addGoogle"; }
    void addMicrosoft(bool extra) override { c_->actions << (extra ? "addMicrosoft(extra)" : "addMicrosoft"); }
    void connectGoogle(QString id) override { c_->actions << "connectGoogle:" + id; }
    void connectMicrosoft(QString id) override { c_->actions << "connectMicrosoft:" + id; }
    // Cancels leave no trace, so an expectation on `actions` can't tell whether one was asked for.
    void cancelGoogle() override {}
    void cancelMicrosoft() override {}
    void clearFinishedOutlookState() override { c_->actions << "clearFinished"; }
    // Records the request and finishes without suspending. The account stays in `accounts`, so
    // tests check what was asked for and not a shorter list.
    QCoro::Task<void> disconnect(QString id) override {
        c_->actions << "disconnect:" + id;
        co_return;
    }
    QCoro::Task<void> ensureNotificationPermissionAndRegister() override {
        c_->actions << "askPermission";
        co_return;
    }
    bool useCalendarContextInAi() override { return true; }
    void updateUseCalendarContextInAi(bool) override {}
    bool autoDetectMeetingsEnabled() override { return c_->autoDetect; }
    // Stores the value before finishing, so a later autoDetectMeetingsEnabled() reads the new one.
    // The answer is true for either value.
    QCoro::Task<bool> updateAutoDetectMeetingsEnabled(bool v) override {
        c_->autoDetect = v;
        c_->actions << (v ? QStringLiteral("reminders:true") : QStringLiteral("reminders:false"));
        co_return true;
    }
    // Drops the callback: a change to Calendars does not reach the section by itself. Tests call
    // rebuild() or let the section's own timer fire.
    void observe(QObject *, std::function<void()>) override {}

private:
    Calendars *c_;
};

// The shared pointer owns the scripted source but not the Calendars behind it.
std::shared_ptr<CalendarSectionModel::Sources> scripted(Calendars *c) { return std::make_shared<ScriptedCalendars>(c); }

// The section as the view drives it: the disconnect question is answered later, through
// answerDisconnect, as the dialog does.
struct AnsweredSection : CalendarSectionModel {
    explicit AnsweredSection(Calendars *c) : CalendarSectionModel(scripted(c)) {
        // The order inside the handler matters: the question is counted and recorded, whileAsking
        // may change the script, and only then is the answer read.
        connect(this, &CalendarSectionModel::disconnectConfirmationRequested, this, [this, c](const QString &account) {
            ++c->questions;
            c->actions << "ask:" + account;
            if (c->whileAsking) c->whileAsking();
            const bool answer = c->confirm;
            // Queued, so answerDisconnect runs from the event loop after the signal's emit has
            // returned. A direct call would answer while the section is still in the middle of
            // asking.
            QMetaObject::invokeMethod(this, [this, answer] { answerDisconnect(answer); }, Qt::QueuedConnection);
        });
    }
};

std::vector<CalendarAccount> accounts(int n) {
    std::vector<CalendarAccount> out;
    for (int i = 0; i < n; ++i)
        out.push_back({i == 0 ? QString("primary") : QString("c%1").arg(i),
                       i % 2 ? CalendarProvider::microsoft : CalendarProvider::google,
                       i == 2 ? std::optional<QString>() : QString("a%1@example.com").arg(i), CalendarAccountStatus::active});
    return out;
}

TEST(AppSettingsCalendar, FiveAccountsReplaceTheProviderRowsWithTheLimitText) {
    ScopedVirtualClock clock;
    // No account, the first one, the last count under the limit, and the limit itself.
    for (int n : {0, 1, 4, 5}) {
        Calendars c;
        c.accounts = accounts(n);
        AnsweredSection m(&c);
        EXPECT_EQ(m.limitReached(), n >= 5) << n;
        EXPECT_EQ(m.showChooser(), n >= 1) << n;
        EXPECT_EQ(m.accounts().size(), n) << n;
        m.addGoogle();
        m.addMicrosoft();
        // The section itself has to refuse at five accounts; the call is made here regardless of
        // what the view would show.
        EXPECT_EQ(c.actions.contains("addGoogle"), n < 5) << n;
    }
    // One Outlook account only: the context switch leaves the agenda out.
    Calendars outlook;
    // accounts(1) would give a Google account, so the single Outlook one is written out.
    outlook.accounts = {{"primary", CalendarProvider::microsoft, "o@example.com", CalendarAccountStatus::active}};
    EXPECT_TRUE(CalendarSectionModel(scripted(&outlook)).outlookOnly());
}

TEST(AppSettingsCalendar, APendingAttemptShowsTheConsentHintAfterTwentySecondsAndEndsAtItsExpiry) {
    ScopedVirtualClock clock;
    Calendars c;
    c.accounts = accounts(1);
    // The attempt is already 5 s old and has 600 s left. The hint is due 20 s after creation, so
    // 15 s from now, and the expiry comes 585 s after that.
    c.attempt = CalendarConnectAttempt{"att-1", CalendarConnectAttemptStatus::pending, QString(), QString("https://consent.example/att-1"),
                                       clock->now().addSecs(-5), clock->now().addSecs(600), std::nullopt, false, false};
    // Differs from the attempt's own address, so the test can tell which of the two the hint uses.
    c.state.outlookAdminConsentUrl = "https://consent.example/local";
    AnsweredSection m(&c);
    QSignalSpy changed(&m, &CalendarSectionModel::changed);
    EXPECT_TRUE(m.outlookWaiting());
    EXPECT_FALSE(m.consentHint());
    EXPECT_EQ(m.nextRebuild(), c.attempt->createdAt->addSecs(20));

    // The attempt is now 19 s old, one second short of the hint.
    clock->advance(14s);
    EXPECT_FALSE(m.consentHint());
    clock->advance(1s);
    EXPECT_TRUE(m.consentHint()) << "rebuilt by itself 15 s later";
    EXPECT_EQ(m.consentHintUrl(), "https://consent.example/local") << "no admin-consent reason: the connect's own address";
    // With the hint out, the expiry is the only moment left to wake up for.
    EXPECT_EQ(m.nextRebuild(), c.attempt->expiresAt);
    EXPECT_GE(changed.size(), 1);

    // 14 + 1 + 585 s reaches the expiry exactly, which shows that the limit itself already counts
    // as expired.
    clock->advance(585s);
    EXPECT_FALSE(m.outlookWaiting()) << "at the expiry the normal Outlook row returns";
    EXPECT_FALSE(m.consentHint());
    EXPECT_EQ(m.nextRebuild(), std::nullopt);
    // No timer stays armed once nothing is pending, or the section would go on waking up for a
    // finished attempt.
    EXPECT_EQ(clock->pendingTimers(), 0);

    // A cancelled or dismissed attempt waits for nothing.
    c.attempt->expiresAt = clock->now().addSecs(60);
    // The expiry was moved 60 s ahead, so it can't be what ends the waiting. The second change
    // takes back the cancellation, which leaves the dismissed id as the only cause.
    for (auto change : {std::function<void()>([&] { c.state.outlookCancelled = true; }),
                        std::function<void()>([&] { c.state.outlookCancelled = false; c.state.dismissedAttemptId = "att-1"; })}) {
        change();
        // Needed because the scripted source never reports a change.
        m.rebuild();
        EXPECT_FALSE(m.outlookWaiting());
        EXPECT_EQ(m.nextRebuild(), std::nullopt);
    }
}

TEST(AppSettingsCalendar, FailuresShowTheRightPanelAndTryAgainConnectsTheRightAccount) {
    ScopedVirtualClock clock;
    // One failed attempt with the state around it, and what the section should make of them.
    // `localReason` is the failure the section's own state holds, as opposed to the reason inside
    // the attempt.
    struct Case {
        const char *name;
        CalendarConnectAttempt attempt;
        QString dismissed;
        std::optional<QString> localReason;
        bool ownsFailed;
        QString adminReason;
        bool otherProvider;
        QString retryAction;  // empty: no Try again
    };
    // An empty target becomes no target at all. The last flag separates two retries for the same
    // id: c7 without it is a new account and gives addMicrosoft(extra), while c7 with it is an
    // existing one and gives connectMicrosoft:c7.
    const auto failed = [](QString reason, QString target, bool reconnect) {
        return CalendarConnectAttempt{"att-9", CalendarConnectAttemptStatus::failed, reason, QString("https://consent.example/att-9"), {}, {},
                                      target.isEmpty() ? std::optional<QString>() : std::optional<QString>(target), false, reconnect};
    };
    const std::vector<Case> cases{
        {"dismissed", failed("adminApprovalRequested", "primary", false), "att-9", std::nullopt, false, "", false, ""},
        {"other provider", failed("otherProviderConnected", "primary", false), "", std::nullopt, false, "", true, ""},
        {"approval for the primary", failed("adminApprovalRequested", "primary", false), "", std::nullopt, false,
         "adminApprovalRequested", false, "connectMicrosoft:primary"},
        {"approval for a new extra account", failed("blockedByPolicy", "c7", false), "", std::nullopt, false,
         "blockedByPolicy", false, "addMicrosoft(extra)"},
        {"reconnecting an extra account", failed("assignmentRequired", "c7", true), "", std::nullopt, false,
         "assignmentRequired", false, "connectMicrosoft:c7"},
        {"our own failed attempt", failed("", "", false), "", QString("adminConsentRequired"), true, "adminConsentRequired",
         false, "connectMicrosoft:primary"},
    };
    for (const Case &k : cases) {
        Calendars c;
        c.accounts = accounts(1);
        c.attempt = k.attempt;
        c.state.dismissedAttemptId = k.dismissed;
        c.state.outlookFailureReason = k.localReason;
        // Ties the local reason to the attempt by its id; cases without a local reason leave the
        // id empty.
        c.state.outlookAttemptId = k.localReason ? "att-9" : "";
        c.ownsFailed = k.ownsFailed;
        AnsweredSection m(&c);
        EXPECT_EQ(m.adminReason(), k.adminReason) << k.name;
        EXPECT_EQ(m.otherProviderConnected(), k.otherProvider) << k.name;
        if (!k.adminReason.isEmpty()) EXPECT_EQ(m.adminConsentUrl(), "https://consent.example/att-9") << k.name;
        m.retryOutlook();
        // The anchored pattern keeps entries such as "clearFinished" out. The list must match as a
        // whole, so a second connect would fail as well as a missing one.
        EXPECT_EQ(c.actions.filter(QRegularExpression("^(connect|add)")), k.retryAction.isEmpty() ? QStringList{} : QStringList{k.retryAction})
            << k.name;
    }
}

TEST(AppSettingsCalendar, DisconnectingAsksOnlyWithSeveralAccountsAndCancelKeepsTheAccount) {
    ScopedVirtualClock clock;
    Calendars c;
    c.accounts = accounts(1);
    {
        AnsweredSection m(&c);
        // `confirm` is false here: had the section asked, the answer would be no and the
        // disconnect would be missing.
        rozi::test::runTask(m.runDisconnect("primary"));
        EXPECT_EQ(c.questions, 0);
        EXPECT_TRUE(c.actions.contains("disconnect:primary"));
    }
    // In the last case the user says yes but the account has vanished by then, so no disconnect
    // may be sent.
    struct Case {
        const char *name;
        bool confirm;
        bool removedMeanwhile;
        bool disconnected;
    } cases[] = {{"cancel", false, false, false}, {"confirm", true, false, true}, {"gone meanwhile", true, true, false}};
    for (const Case &k : cases) {
        Calendars c3;
        c3.accounts = accounts(3);
        c3.confirm = k.confirm;
        // Removes c2, the last of the three, while the question is open. The section passes only
        // if it looks at the accounts again after the answer.
        if (k.removedMeanwhile) c3.whileAsking = [&c3] { c3.accounts.pop_back(); };
        AnsweredSection m(&c3);
        rozi::test::runTask(m.runDisconnect("c2"));
        EXPECT_EQ(c3.questions, 1) << k.name;
        EXPECT_TRUE(c3.actions.contains("ask:Google Calendar")) << k.name << ": no e-mail, so the provider's name";
        EXPECT_EQ(c3.actions.contains("disconnect:c2"), k.disconnected) << k.name;
    }
    // Unknown accounts and a busy controller do nothing.
    Calendars busy;
    busy.accounts = accounts(2);
    // With two accounts a free controller would put the question first.
    busy.state.busy = true;
    AnsweredSection m(&busy);
    rozi::test::runTask(m.runDisconnect("c1"));
    rozi::test::runTask(m.runDisconnect("nobody"));
    EXPECT_TRUE(busy.actions.filter("disconnect").isEmpty());
}

TEST(AppSettingsCalendar, TurningRemindersOnAsksForTheNotificationPermissionAndOffDoesNot) {
    ScopedVirtualClock clock;
    Calendars c;
    c.accounts = accounts(1);
    AnsweredSection m(&c);
    rozi::test::runTask(m.turnAutoDetectMeetings(true));
    rozi::test::runTask(m.turnAutoDetectMeetings(false));
    // Pins the order too: the setting is stored before the permission is asked for. Turning it off
    // adds one entry and no second question.
    EXPECT_EQ(c.actions.filter(QRegularExpression("^(reminders|askPermission)")),
              (QStringList{"reminders:true", "askPermission", "reminders:false"}));
    EXPECT_FALSE(m.autoDetectMeetings());
}

TEST(AppSettingsCalendar, AccountTilesCarryTheirKeysAndTheReconnectPart) {
    ScopedVirtualClock clock;
    Calendars c;
    // Both accounts need reconnecting, so the differences between their tiles come from the
    // provider, the position and the state set below.
    c.accounts = {{"primary", CalendarProvider::microsoft, "p@example.com", CalendarAccountStatus::reconnectRequired},
                  {"c1", CalendarProvider::google, std::nullopt, CalendarAccountStatus::reconnectRequired}};
    c.state.outlookConnecting = true;  // waiting for Outlook: the primary's reconnect part is held back
    c.state.disconnectingConnectionId = "c1";
    AnsweredSection m(&c);
    // Copies taken once; they don't follow later rebuilds.
    const QVariantMap primary = m.accounts()[0].toMap(), extra = m.accounts()[1].toMap();
    // The primary account has a fixed key, while the keys of an extra one end in its id, as
    // "calendar-account-c1" does.
    EXPECT_EQ(primary.value("key").toString(), "calendar-connected-account");
    EXPECT_EQ(primary.value("reconnectKey").toString(), "calendar-reconnect-microsoft");
    EXPECT_FALSE(primary.value("showReconnect").toBool());
    EXPECT_TRUE(primary.value("warning").toBool());
    EXPECT_FALSE(primary.value("reconnectOutlook").toBool()) << "not the only account";
    EXPECT_EQ(primary.value("announce").toString(), "p@example.com");
    EXPECT_EQ(extra.value("key").toString(), "calendar-account-c1");
    EXPECT_EQ(extra.value("disconnectKey").toString(), "calendar-disconnect-c1");
    EXPECT_TRUE(extra.value("disconnecting").toBool());
    EXPECT_FALSE(extra.value("warning").toBool()) << "no warning while it is being disconnected";
    // Waiting for Outlook holds back the Microsoft tile only; this Google account keeps its
    // reconnect part even while it is being disconnected.
    EXPECT_TRUE(extra.value("showReconnect").toBool());

    m.reconnect("primary");
    m.reconnect("c1");
    // The account's provider picks the call. The filter matches anywhere in the text, so a
    // "disconnect:" entry would fail this too.
    EXPECT_EQ(c.actions.filter("connect"), (QStringList{"connectMicrosoft:primary", "connectGoogle:c1"}));
    // The clearing is deferred to the event loop, so pending events have to run before it can be
    // seen.
    QCoreApplication::processEvents();
    EXPECT_TRUE(c.actions.contains("clearFinished")) << "after the first frame";
}

}  // namespace

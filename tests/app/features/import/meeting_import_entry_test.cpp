// The meeting import's entry and sheet: Krisp connected through the loopback redirect and imported
// end to end through the import gate against the TLS fake, no duplicates on a second run, the end
// notices, the failure kinds and texts, refusals, a sign-out mid-run, and the sheet's cards.
#include "features/import/meeting_history_import_sheet_model.h"
#include "features/import/meeting_import_entry.h"

#include "features/import/granola_markup_parser.h"
#include "features/import/krisp_parser.h"
#include "features/import/vendor_oauth_exception.h"
#include "fake_mcp_server.h"
#include "meeting_import_entry_twin.h"
#include "l10n/localization_manager.h"
#include "runtime/async_event.h"
#include "runtime/secure_storage.h"
#include "runtime/task_helpers.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/run_task.h"
#include "support/test_certificate.h"
#include "ui/theme/toast_service.h"
#include "import_run_neighbours_twin.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>
#include <qcoro/qcoronetworkreply.h>

#include <gtest/gtest.h>

#include <set>

using Json = nlohmann::ordered_json;
using namespace rozi::test;

namespace {

// Pads the number in hexadecimal to 32 digits, so 24 gives thirty zeros and then 18. Each index
// has its own id of fixed length.
QString meetingId(int i) { return QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')); }

// Remembers only the ids of the rows it was given, and reports each insert as imported. As a set
// it absorbs a repeated id, so its size counts distinct meetings.
struct Store : ImportedMeetingStore {
    std::set<QString> stored;
    QCoro::Task<bool> hasLocalRow(QString sessionId, QString) override { co_return stored.count(sessionId) > 0; }
    QCoro::Task<MeetingImportItemOutcome> insertImportedMeeting(bool, QString, ImportedMeetingRow row, std::function<bool()>) override {
        // hasLocalRow is asked with a session id and looks it up among these firestore_id values.
        // The second run can recognise a meeting only because the two are the same id.
        stored.insert(QString::fromStdString(row.values["firestore_id"].get<std::string>()));
        co_return MeetingImportItemOutcome::Imported;
    }
};

// A signed-in user, the import gate, and a Krisp account of `count` meetings behind the fake.
struct EntryWorld {
    std::optional<TestCertificate> cert;
    std::unique_ptr<FakeMcpServer> server;
    QNetworkAccessManager network;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    InMemorySecureStorage storage;
    std::shared_ptr<Store> store = std::make_shared<Store>();
    QString uid = QStringLiteral("uid-1");
    int count = 25;
    // The number of ids in each document call, in the order of the calls.
    std::vector<std::size_t> documentBatches;
    QStringList notices;
    // What the entry shows through the toast overlay, as "kind:title". `notices` is kept apart
    // from it and holds what the coordinator reports at the end of a run.
    QStringList toasts;
    // The title and status lines seen while a run executes, without immediate repeats.
    QStringList progress;
    std::vector<QUrl> browserOpened;
    // When false, the browser address is only recorded and the sign-in stays waiting until it is
    // cancelled or the test calls browse itself.
    bool followBrowser = true;
    bool liveSession = false;
    ToastOverlay overlay;
    std::unique_ptr<ImportRunCoordinator> coordinator;
    std::unique_ptr<MeetingHistoryImportEntry> entry;

    EntryWorld() {
        QString error;
        cert = makeTestCertificate(&error);
        EXPECT_TRUE(cert) << error.toStdString();
        server = std::make_unique<FakeMcpServer>(cert->certificate, cert->key);
        server->handler = [this](const FakeMcpServer::Received &r) { return answer(r); };
        tls.setCaCertificates({cert->certificate});
        ImportRunNeighboursTwin::Script a;
        // A notice reads "kind:title|description", and a missing description leaves nothing behind
        // the bar.
        a.successToast = [this](const ImportRunOutcome &o) { notices << "success:" + o.title + "|" + o.description.value_or(""); };
        a.warningToast = [this](const ImportRunOutcome &o) { notices << "warning:" + o.title + "|" + o.description.value_or(""); };
        a.errorToast = [this](const QString &title, const QString &message) { notices << "error:" + title + "|" + message; };
        a.isLiveSessionActive = [this] { return liveSession; };
        coordinator = std::make_unique<ImportRunCoordinator>(a);
        // The coordinator is also the context object, so the connection ends together with it.
        QObject::connect(coordinator.get(), &ImportRunCoordinator::changed, coordinator.get(), [this] {
            const QString line = coordinator->runTitleText() + "/" + coordinator->itemsStatus();
            // A change that alters neither title nor status would otherwise add the same line
            // again. Only neighbours are compared, so a line may return later.
            if (coordinator->isExecuting() && (progress.isEmpty() || progress.back() != line)) progress << line;
        });
        MeetingImportEntryTwin::Script e;
        // The id is looked up at each call, so a test signs in another user by changing `uid` and
        // then calling userChanged().
        e.currentUserId = [this] { return uid; };
        e.coordinator = [this] { return coordinator.get(); };
        e.writer = [this] { return std::static_pointer_cast<ImportedMeetingStore>(store); };
        e.deviceId = []() -> QCoro::Task<QString> { co_return QStringLiteral("device-1"); };
        e.cloudAdmission = []() -> QCoro::Task<bool> { co_return true; };
        e.regionReady = [](const QString &) { return true; };
        e.isOffline = []() -> QCoro::Task<bool> { co_return false; };
        e.openBrowser = [this](const QUrl &uri) {
            browserOpened.push_back(uri);
            // The callback has to answer at once, so the browser's part runs detached, holding a
            // pointer to this world.
            if (followBrowser) fireAndForget(browse(this, uri), "browse");
            return true;
        };
        e.granolaMcpHost = QUrl(server->base()).authority();
        // Both tools point to the same fake, so `answer` tells requests apart by the tool name
        // called and not by the host.
        e.krispMcpHost = QUrl(server->base()).authority();
        e.tls = tls;
        // The entry's toasts, as the toast service shows them.
        ToastOverlay::setCurrent(&overlay);
        QObject::connect(&overlay, &QAbstractItemModel::rowsInserted, [this](const QModelIndex &, int first, int last) {
            // One signal may announce several rows, and `last` is inclusive.
            for (int row = first; row <= last; ++row) {
                const QModelIndex at = overlay.index(row);
                toasts << at.data(ToastOverlay::KindRole).toString() + ":" + at.data(ToastOverlay::TitleRole).toString();
            }
        });
        entry = std::make_unique<MeetingHistoryImportEntry>(std::move(e), network, storage);
    }
    ~EntryWorld() {
        // The entry goes first, while the overlay can still take what it shows on closing. The
        // overlay is a member and about to be destroyed, so the global pointer to it is cleared
        // last; left set, it would dangle into the next test.
        entry.reset();
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
    }

    // The user's part of the sign-in: load the consent page, read where it redirects, and visit
    // that loopback address without the test's TLS settings. The arguments are by value since the
    // coroutine runs on after its caller has returned.
    static QCoro::Task<void> browse(EntryWorld *w, QUrl uri) {
        QNetworkRequest page(uri);
        page.setSslConfiguration(w->tls);
        QNetworkReply *reply = w->network.get(page);
        co_await qCoro(reply).waitForFinished();
        const QUrl target(QString::fromUtf8(reply->rawHeader("Location")));
        reply->deleteLater();
        QNetworkReply *back = w->network.get(QNetworkRequest(target));
        co_await qCoro(back).waitForFinished();
        back->deleteLater();
    }

    FakeMcpServer::Answer answer(const FakeMcpServer::Received &r) {
        // The protocol's other messages keep the fake's standard answers; only tool calls are
        // scripted here.
        if (r.method() != "tools/call") return server->defaultAnswer(r);
        const Json &params = r.message["params"];
        const Json &args = params["arguments"];
        if (params["name"] == "search_meetings") {
            const qint64 offset = args["offset"].get<qint64>();
            Json meetings = Json::array();
            // Serves one page, cut off at `count`. With 25 meetings, offset 20 and limit 10 give
            // meetings 20 to 24, and an offset of 25 or more gives an empty list, which is a valid
            // answer and not an error.
            for (qint64 i = offset; i < std::min<qint64>(count, offset + args["limit"].get<qint64>()); ++i)
                meetings.push_back(Json{{"meeting_id", meetingId(int(i)).toStdString()},
                                        {"name", "Meeting " + std::to_string(i)},
                                        {"date", "2024-05-01T09:00:00Z"},
                                        {"duration_seconds", 600}});
            return {200, FakeMcpServer::result(r.message, Json{{"content", Json::array()}, {"structuredContent", Json{{"meetings", meetings}}}}),
                    "application/json", {}};
        }
        // A tool call with another name than search_meetings is taken as a document request with
        // an "ids" list.
        documentBatches.push_back(args["ids"].size());
        Json content = Json::array();
        for (const Json &id : args["ids"]) {
            // The document repeats the id it was asked for, so each answer can be matched to its
            // meeting.
            const Json doc{{"id", id}, {"name", "Doc"}, {"summary", Json::array({"Agreed"})}, {"transcript", "**{{Speaker_1}} | 00:05**\nHello"}};
            // Each document is its own text item: a header line with the id, then the JSON on the
            // next line.
            content.push_back(Json{{"type", "text"}, {"text", "--- Document " + id.get<std::string>() + " ---\n" + doc.dump()}});
        }
        return {200, FakeMcpServer::result(r.message, Json{{"content", content}}), "application/json", {}};
    }

    // An admission that is granted at once. The sign-out test passes one held by an event instead.
    std::function<QCoro::Task<bool>()> admitted() const {
        return []() -> QCoro::Task<bool> { co_return true; };
    }
    // The assertion returns only from this function. A timeout marks the test as failed, but the
    // caller carries on.
    void waitIdle() { ASSERT_TRUE(spinUntil([&] { return !coordinator->isExecuting(); })); }
};

}  // namespace

TEST(MeetingImportEntry, KrispConnectsImportsEveryMeetingOnceAndNothingTwice) {
    EntryWorld w;
    auto connection = w.entry->connectionFor(w.uid, MeetingSource::Krisp);
    std::shared_ptr<ConsentRedirect> own;
    runTask(w.entry->connect(connection, &own));
    // connect hands the redirect it used back through the pointer; the tests that have no use for
    // it pass null.
    ASSERT_TRUE(own);
    ASSERT_EQ(w.browserOpened.size(), 1u);
    const QUrlQuery q(w.browserOpened[0]);
    EXPECT_EQ(q.queryItemValue("code_challenge_method"), "S256");
    EXPECT_EQ(q.queryItemValue("scope", QUrl::FullyDecoded).split(' ').size(), 5);
    EXPECT_EQ(runTask(connection->state()), MeetingImportConnectionState::Connected);
    const Json stored = Json::parse(runTask(w.storage.read("meeting_import_credential_krisp"))->toStdString());
    auto it = stored.begin();
    EXPECT_EQ(it.key(), "ownerUid");
    EXPECT_EQ((++it).key(), "accountEmail");
    EXPECT_EQ((++it).key(), "clientId");

    ASSERT_EQ(w.entry->start(MeetingSource::Krisp, w.uid, w.admitted()), ImportRunStartDecision::Started);
    // The source is known as soon as start returns, before the event loop has turned, and is
    // cleared once the run ends.
    EXPECT_EQ(w.entry->activeImport(), MeetingSource::Krisp);
    w.waitIdle();
    EXPECT_FALSE(w.entry->activeImport());
    // 25 meetings are fetched in groups of at most ten: 10, 10 and 5.
    EXPECT_EQ(w.documentBatches, (std::vector<std::size_t>{10, 10, 5}));
    EXPECT_EQ(w.store->stored.size(), 25u);
    EXPECT_TRUE(w.progress.contains("Importing from Krisp/Checking Krisp…"));
    EXPECT_TRUE(w.progress.contains("Importing from Krisp/0 of 25 meetings"));
    // The last line is checked exactly, while the two before it only have to occur. How many steps
    // are shown in between is left open.
    EXPECT_EQ(w.progress.back(), "Importing from Krisp/25 of 25 meetings");
    EXPECT_EQ(w.notices, QStringList({"success:Imported 25 meetings from Krisp|"}));

    w.notices.clear();
    ASSERT_EQ(w.entry->start(MeetingSource::Krisp, w.uid, w.admitted()), ImportRunStartDecision::Started);
    w.waitIdle();
    // Still the three calls of the first run: the stored ids were recognised from the list alone,
    // before any document was requested.
    EXPECT_EQ(w.documentBatches.size(), 3u);  // no document call
    EXPECT_EQ(w.notices, QStringList({"success:No new meetings to import from Krisp.|25 meetings were already in Rozi."}));
}

TEST(MeetingImportEntry, ARefusedStartWarnsAndASignOutMidRunStopsWithoutNotice) {
    EntryWorld w;
    w.liveSession = true;
    // The refusal is start's direct return value, and it is shown as an entry toast because no run
    // exists that could give an end notice.
    EXPECT_EQ(w.entry->start(MeetingSource::Krisp, w.uid, w.admitted()), ImportRunStartDecision::LiveSessionActive);
    EXPECT_EQ(w.toasts, QStringList({"warning:End the current session before importing media."}));
    w.liveSession = false;

    // Nothing stored: the run fails with the reconnect text, kept on the tile.
    ASSERT_EQ(w.entry->start(MeetingSource::Krisp, w.uid, w.admitted()), ImportRunStartDecision::Started);
    w.waitIdle();
    // Without a credential the start is still accepted; the failure comes from the run and so
    // arrives as a notice.
    EXPECT_EQ(w.notices, QStringList({"error:Import failed|Reconnect Krisp to import again."}));

    // Signed out while the cloud admission is awaited: idle at once, no notice.
    auto connection = w.entry->connectionFor(w.uid, MeetingSource::Krisp);
    runTask(w.entry->connect(connection, nullptr));
    // Drops the error from the run above, so that the empty list at the end speaks for the
    // signed-out run only.
    w.notices.clear();
    auto gate = std::make_shared<AsyncEvent>();
    const std::function<QCoro::Task<bool>()> held = [gate]() -> QCoro::Task<bool> {
        // The run is held here until the test sets the event, which leaves time to change the user
        // in the middle.
        co_await *gate;
        co_return true;
    };
    ASSERT_EQ(w.entry->start(MeetingSource::Krisp, w.uid, held), ImportRunStartDecision::Started);
    // Waiting for this status makes sure that the run is under way before the user changes.
    ASSERT_TRUE(spinUntil([&] { return w.coordinator->itemsStatus() == "Checking Krisp…"; }));
    // The new id must be in place before userChanged(), as the entry asks currentUserId for it.
    w.uid = QStringLiteral("uid-2");
    w.entry->userChanged();
    // Checked without letting events run in between, so the run has to be dropped inside
    // userChanged() itself.
    EXPECT_FALSE(w.coordinator->isExecuting());
    gate->set();
    // The admission now says yes to a run whose user is gone. These 200 ms give it the chance to
    // write or report something, and it must do neither.
    processEventsFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(w.notices.isEmpty());
    EXPECT_TRUE(w.store->stored.empty());
}

TEST(MeetingImportEntry, EndNoticesCountEachOutcome) {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    // Wraps the six counts, whose order is given at Case::counts, into a summary.
    auto summary = [](std::array<int, 6> counts) {
        MeetingImportSummary s;
        s.counts = counts;
        return s;
    };
    struct Case {
        MeetingSource source;
        std::array<int, 6> counts;  // imported, device only, already, not ready, unchecked, failed
        ImportRunOutcome::Kind kind;
        const char *title;
        const char *description;
    };
    // The first case counts 2 imported and 1 on this device only as "3 meetings", then names the
    // one on the device. The one that isn't ready makes it a warning. With all counts at zero the
    // outcome is a success without a description.
    const std::vector<Case> cases{
        {MeetingSource::Granola, {2, 1, 2, 1, 0, 0}, ImportRunOutcome::Kind::Warning, "Imported 3 meetings from Granola",
         "1 of them is on this device only. 2 meetings were already in Rozi. 1 meeting isn’t ready yet, so run the import again later."},
        {MeetingSource::Krisp, {0, 0, 0, 0, 0, 0}, ImportRunOutcome::Kind::Success, "No new meetings to import from Krisp.", ""},
        {MeetingSource::Krisp, {1, 0, 0, 0, 2, 1}, ImportRunOutcome::Kind::Warning, "Imported 1 meeting from Krisp",
         "Couldn’t check 2 meetings. Rozi needs a connection to check which meetings you already have. Couldn’t import 1 meeting."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        const ImportRunOutcome o = meeting_import_entry::endNotice(t, c.source, summary(c.counts));
        EXPECT_EQ(o.kind, c.kind);
        EXPECT_EQ(o.title, c.title);
        EXPECT_EQ(o.description.value_or(""), c.description);
        // A duration is set exactly when there is a description to read.
        EXPECT_EQ(o.duration.has_value(), std::string(c.description).size() > 0);
    }
}

TEST(MeetingImportEntry, FailuresMapToTheirKindAndTheToolsText) {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    // One failure with its kind and the text for either tool. Both tools are checked for each
    // kind, including kinds that belong to one of them: the other then falls back to its general
    // text.
    struct Case {
        // An exception pointer lets errors of unrelated types share one table.
        std::exception_ptr error;
        MeetingImportFailureKind kind;
        const char *granola;
        const char *krisp;
    };
    using K = MeetingImportFailureKind;
    const auto oauth = [](const char *kind) { return std::make_exception_ptr(VendorOAuthException(kind)); };
    // The same exception type can map to different kinds: a transient failure "network" is
    // K::Network, while "server_error" is K::Vendor. In the other direction, "access_denied" and
    // KrispPaidPlanRequired stay separate kinds but give the same Krisp text.
    const std::vector<Case> cases{
        {std::make_exception_ptr(MeetingImportNotReady()), K::Region, "Rozi is still connecting your account. Try again in a moment.",
         "Rozi is still connecting your account. Try again in a moment."},
        {std::make_exception_ptr(MeetingSourceTransientFailure("network")), K::Network, "Connect to the internet to import from Granola.",
         "Connect to the internet to import from Krisp."},
        {std::make_exception_ptr(MeetingSourceTransientFailure("server_error")), K::Vendor, "Rozi couldn’t finish the Granola import, so try again.",
         "Rozi couldn’t finish the Krisp import, so try again."},
        {oauth("cancelled"), K::Cancelled, "Granola sign-in was cancelled.", "Krisp sign-in was cancelled."},
        {oauth("access_denied"), K::Denied, "Granola access was declined.", "Krisp didn't connect. Krisp import needs a Core or Advanced plan."},
        {std::make_exception_ptr(KrispPaidPlanRequired()), K::PlanRequired, "Rozi couldn’t finish the Granola import, so try again.",
         "Krisp didn't connect. Krisp import needs a Core or Advanced plan."},
        {oauth("sign_in_timeout"), K::SignInTimeout, "Sign-in to Granola wasn't finished in time. Try again.",
         "Sign-in to Krisp wasn't finished in time. If Krisp showed your notes after you signed in, tap Import from Krisp again."},
        {oauth("invalid_grant"), K::Reconnect, "Reconnect Granola to import again.", "Reconnect Krisp to import again."},
        {std::make_exception_ptr(GranolaNoAccount()), K::GranolaNoAccount,
         "This sign-in has no Granola account. Sign in with the account you use for Granola.", "Rozi couldn’t finish the Krisp import, so try again."},
        {oauth("token_failed"), K::Vendor, "Rozi couldn’t finish the Granola import, so try again.", "Rozi couldn’t finish the Krisp import, so try again."},
        {std::make_exception_ptr(MeetingImportFailure(K::Timeout)), K::Timeout, "Granola took too long to respond. Try again.",
         "Krisp took too long to respond. Try again."},
    };
    for (const Case &c : cases) {
        const MeetingImportFailureKind kind = meeting_import_entry::failureOf(c.error);
        // The trace names the expected kind, so a wrong mapping shows which row it belongs to.
        SCOPED_TRACE(meeting_import_entry::kindName(c.kind).toStdString());
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(meeting_import_entry::errorCopy(t, MeetingSource::Granola, kind), c.granola);
        EXPECT_EQ(meeting_import_entry::errorCopy(t, MeetingSource::Krisp, kind), c.krisp);
    }
}

TEST(MeetingHistoryImportSheet, CardsFollowTheirStateAndTheOtherToolsRun) {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    using S = MeetingSourceCardState;
    // Builds a card from its inputs alone, without an entry or a sheet. The defaults describe a
    // card with no other import running, no known address and cloud storage on.
    auto view = [&](MeetingSource source, S state, bool otherRunning = false, std::optional<QString> email = std::nullopt, bool cloud = true) {
        MeetingSourceCardInputs in;
        in.source = source;
        in.state = state;
        in.otherRunning = otherRunning;
        in.email = email;
        in.cloud = cloud;
        return meetingSourceCardView(in, t);
    };
    const MeetingSourceCardView krisp = view(MeetingSource::Krisp, S::NotConnected);
    EXPECT_EQ(krisp.status, "Your Krisp notes, summaries, action items and transcripts become Rozi Sessions.");
    EXPECT_EQ(krisp.toolNote, "Needs a Krisp Core or Advanced plan.");
    EXPECT_EQ(krisp.consentNote, "Krisp will warn that Rozi isn't verified by Krisp. Type accept there to continue.");
    EXPECT_EQ(krisp.storageNote, "Your Krisp meetings are saved in your Rozi account and appear on your other devices.");
    EXPECT_EQ(krisp.primaryLabel, "Import from Krisp");
    // "offline" here means cloud storage off, which changes only where the card says the notes are
    // kept; the plan note checked below stays.
    const MeetingSourceCardView offline = view(MeetingSource::Granola, S::NotConnected, false, std::nullopt, false);
    EXPECT_TRUE(offline.storageNote.startsWith("Your notes and summaries stay on this device."));

    const MeetingSourceCardView waiting = view(MeetingSource::Granola, S::WaitingForBrowser);
    EXPECT_EQ(waiting.status, "Finish connecting Granola in your browser.");
    EXPECT_EQ(waiting.primaryLabel, "Cancel");
    EXPECT_TRUE(waiting.primaryIsCancel);
    EXPECT_EQ(waiting.waitingHint, "No browser window? Cancel and tap Import from Granola again.");

    // A known address replaces the plain "Granola is connected." that the card shows without one.
    EXPECT_EQ(view(MeetingSource::Granola, S::Connected, false, QString("ann@example.com")).status, "Connected as ann@example.com");
    EXPECT_EQ(view(MeetingSource::Granola, S::Connected).toolNote, "Free Granola plans share only the last 30 days, without transcripts.");
    EXPECT_EQ(offline.toolNote, "Free Granola plans share only the last 30 days, without transcripts.");
    // While Krisp imports: a connected Granola card keeps its status, adds the running line and
    // loses Disconnect; a card not connected shows the running text as its status.
    const MeetingSourceCardView beside = view(MeetingSource::Granola, S::Connected, true);
    EXPECT_EQ(beside.status, "Granola is connected.");
    EXPECT_EQ(beside.runningLine, "Import running. Progress is in Sessions.");
    EXPECT_FALSE(beside.showDisconnect);
    const MeetingSourceCardView idle = view(MeetingSource::Granola, S::NotConnected, true);
    EXPECT_EQ(idle.status, "Import running. Progress is in Sessions.");
    EXPECT_TRUE(idle.runningLine.isEmpty());
    EXPECT_TRUE(idle.toolNote.isEmpty());

    // Built by hand because `view` has no argument for justDisconnected; the state keeps its
    // default.
    MeetingSourceCardInputs gone;
    gone.source = MeetingSource::Krisp;
    gone.justDisconnected = true;
    EXPECT_EQ(meetingSourceCardView(gone, t).disconnectHint, "You can also remove Rozi in Krisp's settings.");
    EXPECT_EQ(view(MeetingSource::Krisp, S::ReconnectNeeded).actionLabel, "Reconnect Krisp");
}

TEST(MeetingHistoryImportSheet, ConnectingFromTheSheetWaitsForTheBrowserThenStartsTheImport) {
    EntryWorld w;
    w.followBrowser = false;
    // Holds a plain pointer to the entry. Declared after the world, the sheet is destroyed before
    // it.
    MeetingHistoryImportSheetModel sheet(w.entry.get());
    int started = 0;
    QObject::connect(&sheet, &MeetingHistoryImportSheetModel::started, [&] { ++started; });
    // The stored credentials are read asynchronously, so the cards' states mean nothing before
    // this.
    ASSERT_TRUE(spinUntil([&] { return sheet.loaded(); }));
    EXPECT_EQ(sheet.granola()["state"], "notConnected");
    EXPECT_EQ(sheet.krisp()["state"], "notConnected");

    sheet.primary("krisp");
    ASSERT_TRUE(spinUntil([&] { return !w.browserOpened.empty(); }));
    EXPECT_EQ(sheet.krisp()["state"], "waitingForBrowser");
    EXPECT_EQ(sheet.krisp()["status"], "Finish connecting Krisp in your browser.");
    // While one tool waits for the browser, the other's button is off, so two sign-ins cannot be
    // started from the sheet at once.
    EXPECT_EQ(sheet.granola()["primaryEnabled"], false);

    // Cancel: the notice once, the card back where it was.
    sheet.cancel("krisp");
    ASSERT_TRUE(spinUntil([&] { return sheet.krisp()["state"] == "notConnected"; }));
    // Gives a second notice time to appear; the exact list below would then fail.
    processEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(w.toasts, QStringList({"info:Krisp sign-in was cancelled."}));

    // Again, now through the browser: connected, the import starts and the sheet says so.
    w.followBrowser = true;
    sheet.primary("krisp");
    // browserOpened already holds the address of the cancelled attempt, so waiting on it would
    // prove nothing this time. The signal comes only after the sign-in has succeeded.
    ASSERT_TRUE(spinUntil([&] { return started == 1; }));
    w.waitIdle();
    EXPECT_EQ(w.store->stored.size(), 25u);
    EXPECT_EQ(sheet.krisp()["state"], "connected");
    EXPECT_EQ(sheet.krisp()["showDisconnect"], true);

    sheet.disconnect("krisp");
    // The state and the hint are awaited together, so the test does not depend on both arriving in
    // the same change.
    ASSERT_TRUE(spinUntil([&] { return sheet.krisp()["state"] == "notConnected" && sheet.krisp()["disconnectHint"] != ""; }));
    EXPECT_FALSE(runTask(w.storage.read("meeting_import_credential_krisp")));
}

// Each change of a card gives both cards anew. On the settings page, laid out again after each
// change, the sheet's layout never reads a card freed by the one before.
TEST(MeetingHistoryImportSheet, CardsReplacedWhileTheSettingsPageIsLaidOutAgainAreNeverReadOnceFreed) {
    EntryWorld w;
    w.followBrowser = false;
    // A sheet created from QML cannot be handed an entry, so it takes it from this
    // application-wide function. The lambda refers to the local `w` and therefore has to be
    // removed before the test ends.
    MeetingHistoryImportSheetModel::setAppEntry([&w] { return w.entry.get(); });
    // Created before the page is loaded, so that warnings given during loading count as well.
    QmlWarningCollector warnings;
    {
        LoadedQml qml = loadQml(QStringLiteral("import QtQuick.Layouts\nColumnLayout { width: 600; spacing: 24\n"
                                               "  SettingsSectionCard { objectName: \"import-card\"; Layout.fillWidth: true; title: \"Import\"\n"
                                               "    MeetingHistoryImportSheet { Layout.fillWidth: true; Layout.topMargin: 12; compact: true } }\n"
                                               "  Rectangle { objectName: \"next-card\"; Layout.fillWidth: true; implicitHeight: 40 } }"),
                                {640, 1000});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QQuickItem *list = findItem(qml.rootItem(), QStringLiteral("meetingHistoryImportSheet"));
        ASSERT_TRUE(list);
        // This is the model the QML sheet made for itself; the test drives it directly instead of
        // clicking.
        auto *sheet = list->property("model").value<MeetingHistoryImportSheetModel *>();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), "meetingSourceCard-krisp"); }));
        settleLayout(qml.window.get());
        const QByteArray pictures = qgetenv("ROZI_SCREENSHOT_DIR");
        // Pictures are written only if the variable names a folder; no check depends on them.
        if (!pictures.isEmpty()) qml.window->grabWindow().save(QString::fromLocal8Bit(pictures) + "/import-sheet-loaded-light.png");
        // The connection is kept so that the repeated layout can be switched off before the final
        // positions are checked.
        const QMetaObject::Connection churn = layOutAgainOnReplace(sheet, &MeetingHistoryImportSheetModel::changed, qml.rootItem(), 600, 520);
        for (int round = 0; round < 6; ++round) {
            sheet->primary("krisp");
            ASSERT_TRUE(spinUntil([&] { return sheet->krisp()["state"] == "waitingForBrowser"; })) << round;
            sheet->cancel("krisp");
            // The Granola button coming back shows that the cancelled sign-in no longer blocks the
            // sheet, so the next round can press again.
            ASSERT_TRUE(spinUntil([&] { return sheet->krisp()["state"] == "notConnected" && sheet->granola()["primaryEnabled"] == true; })) << round;
        }
        QObject::disconnect(churn);
        sheet->primary("krisp");  // the last round ends waiting for the browser
        ASSERT_TRUE(spinUntil([&] { return sheet->krisp()["state"] == "waitingForBrowser"; }));
        settleLayout(qml.window.get());
        // An empty text means that the rows are laid out as expected; anything else is printed by
        // the failing assertion.
        EXPECT_EQ(rowsLaidOutIn(list, {"meetingSourceCard-granola", "meetingSourceCard-krisp"}).toStdString(), "");
        EXPECT_EQ(rowsLaidOutIn(qml.rootItem(), {"import-card", "next-card"}).toStdString(), "");
        EXPECT_TRUE(showsText(findItem(list, "meetingSourceCard-krisp"), "Finish connecting Krisp in your browser."));
        if (!pictures.isEmpty()) qml.window->grabWindow().save(QString::fromLocal8Bit(pictures) + "/import-sheet-replaced-light.png");
        // Ends the sign-in while the page still exists, so that none is left waiting when the
        // window goes.
        sheet->cancel("krisp");
        ASSERT_TRUE(spinUntil([&] { return sheet->krisp()["state"] == "notConnected"; }));
    }
    // The page was destroyed with the block above, so no sheet is left that could ask for the
    // entry. Warnings given while it closed are therefore also part of the check below.
    MeetingHistoryImportSheetModel::setAppEntry({});
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
}

// A Granola login without a Granola account is disconnected; a sign-in made while that look-up
// was under way is kept.
TEST(MeetingImportEntry, AGranolaLookUpWithoutAnAccountDisconnectsOnlyTheSignInItAskedFor) {
    EntryWorld w;
    auto connection = w.entry->connectionFor(w.uid, MeetingSource::Granola);
    // Makes the next tool call start a second sign-in while the look-up's answer is still on its
    // way.
    bool reconnectMeanwhile = false;
    w.server->handler = [&](const FakeMcpServer::Received &r) -> FakeMcpServer::Answer {
        if (r.method() != "tools/call") return w.server->defaultAnswer(r);
        if (reconnectMeanwhile) {
            // Cleared before connecting, so that one look-up starts one sign-in and not one for
            // each tool call.
            reconnectMeanwhile = false;
            // The handler must return its answer now, so the sign-in runs detached and completes
            // later.
            fireAndForget(w.entry->connect(connection, nullptr), "reconnect");
        }
        const Json noAccount{{"content", Json::array({Json{{"type", "text"}, {"text", "Unauthorized: user has not created a Granola account yet."}}})},
                             {"isError", true}};
        return {200, FakeMcpServer::result(r.message, noAccount), "application/json", {}};
    };
    const auto stored = [&] { return runTask(w.storage.read("meeting_import_credential_granola")).has_value(); };

    runTask(w.entry->connect(connection, nullptr));
    ASSERT_TRUE(stored());
    // First without a sign-in in between: the credential that was asked about is removed.
    EXPECT_THROW(runTask(w.entry->describeGranolaAccount(connection, w.entry->currentKey())), GranolaNoAccount);
    EXPECT_EQ(runTask(connection->state()), MeetingImportConnectionState::NotConnected);
    EXPECT_FALSE(stored());

    runTask(w.entry->connect(connection, nullptr));
    // Set only after connect has finished, so that the look-up below is what triggers the sign-in.
    reconnectMeanwhile = true;
    EXPECT_THROW(runTask(w.entry->describeGranolaAccount(connection, w.entry->currentKey())), GranolaNoAccount);
    // One opening for each of the two connects above, and the third for the sign-in started by the
    // handler.
    ASSERT_TRUE(spinUntil([&] { return w.browserOpened.size() == 3u; }));
    ASSERT_TRUE(spinUntil([&] { return runTask(connection->state()) == MeetingImportConnectionState::Connected; }));
    // A late disconnect by the failed look-up would take effect within this time, and the two
    // checks after it would catch it.
    processEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(runTask(connection->state()), MeetingImportConnectionState::Connected);
    EXPECT_TRUE(stored());
}

// Closing the sheet while its sign-in waits in the browser ends that sign-in: finishing it in
// the browser afterwards connects nothing, and the closing sheet neither shows a notice nor
// changes while it goes.
TEST(MeetingHistoryImportSheet, ClosingTheSheetDuringTheBrowserSignInEndsIt) {
    EntryWorld w;
    w.followBrowser = false;
    auto sheet = std::make_unique<MeetingHistoryImportSheetModel>(w.entry.get());
    ASSERT_TRUE(spinUntil([&] { return sheet->loaded(); }));
    sheet->primary("krisp");
    ASSERT_TRUE(spinUntil([&] { return !w.browserOpened.empty(); }));
    int changedWhileClosing = 0;
    // Connected just before the sheet is destroyed, so only signals sent during its destruction
    // are counted. A handler reached then would be dealing with a half-destroyed model.
    QObject::connect(sheet.get(), &MeetingHistoryImportSheetModel::changed, [&] { ++changedWhileClosing; });
    sheet.reset();
    EXPECT_EQ(changedWhileClosing, 0);
    processEventsFor(std::chrono::milliseconds(100));

    // The test finishes the abandoned sign-in with the address recorded earlier, as a user would
    // who returns to the open browser page.
    fireAndForget(EntryWorld::browse(&w, w.browserOpened.front()), "browse");
    processEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(runTask(w.entry->connectionFor(w.uid, MeetingSource::Krisp)->state()), MeetingImportConnectionState::NotConnected);
    EXPECT_FALSE(runTask(w.storage.read("meeting_import_credential_krisp")));
    // Unlike cancel(), closing gives no "sign-in was cancelled" notice.
    EXPECT_TRUE(w.toasts.isEmpty()) << w.toasts.join("; ").toStdString();
}

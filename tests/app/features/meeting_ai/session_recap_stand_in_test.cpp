// The recap stand-in of the sessions page: what it shows of the picked session (the streaming
// draft, else the stored recap, to-dos and notes), that an answer for a session no longer picked is
// dropped, and that model output reaches the screen with its HTML, images and links taken out.
#include "features/meeting_ai/recap_draft_registry.h"
#include "features/meeting_ai/session_recap_stand_in_model.h"

#include "support/run_task.h"

#include <QPointer>
#include <QCoreApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

using Json = nlohmann::ordered_json;
using Model = SessionRecapStandInModel;

namespace {

// Gives the Store something to emit from, as it is a plain struct and cannot have signals of its
// own.
class Signal : public QObject {
    Q_OBJECT
signals:
    void fired();
};

// One read of a session, answered by the test.
class Read : public QObject {
    Q_OBJECT
public:
    // Which session the model asked for, kept so that a test can check it after the selection has
    // moved on.
    Model::Selected session;
    // The outer optional tells whether the test has answered yet; the inner one is the answer
    // itself, which may be that there is no stored session.
    std::optional<std::optional<Model::Stored>> answer;
    // The answer is set before the signal because awaitRead tests it again as soon as it is
    // resumed.
    void answerWith(std::optional<Model::Stored> stored) {
        answer = std::move(stored);
        emit answered();
    }
signals:
    void answered();
};

// Holds the read by shared pointer in its own frame, so a read that is overtaken or left
// unanswered stays valid as long as its task exists.
QCoro::Task<std::optional<Model::Stored>> awaitRead(std::shared_ptr<Read> read) {
    while (!read->answer) co_await qCoro(read.get(), &Read::answered);
    co_return *read->answer;
}

// The store's selection, its changes and its reads, driven by the test.
struct Store {
    std::optional<Model::Selected> selected;
    Signal selectionChanged, rowsChanged;
    // One entry per load the model started, oldest first. The tests count them to tell how often
    // the stored row was read.
    std::deque<std::shared_ptr<Read>> reads;
    RecapDraftRegistry drafts;

    // The callbacks point back at this Store, so it has to outlive the model and stay where it is;
    // the tests declare it before the model for that reason of lifetime.
    Model::Environment environment() {
        Model::Environment e;
        e.selectedSession = [this] { return selected; };
        // The connection is bound to the context object, so Qt drops it when that object is
        // destroyed and no change reaches a model that is gone.
        e.watchSelectedSession = [this](QObject *context, std::function<void()> changed) {
            return QObject::connect(&selectionChanged, &Signal::fired, context, std::move(changed));
        };
        e.watchStoredSessions = [this](QObject *context, std::function<void()> changed) {
            return QObject::connect(&rowsChanged, &Signal::fired, context, std::move(changed));
        };
        // The read is recorded before its task is returned, so it can be counted and answered as
        // soon as the model has asked for it.
        e.loadSession = [this](Model::Selected session) {
            auto read = std::make_shared<Read>();
            read->session = session;
            reads.push_back(read);
            return awaitRead(read);
        };
        e.backgroundDrafts = [this] { return &drafts; };
        return e;
    }
    // Changes the selection first and signals afterwards, because a listener asks
    // selectedSession() for the new value while the signal is being delivered.
    void select(std::optional<qint64> localId, QString cloudId) {
        selected = Model::Selected{localId, std::move(cloudId)};
        emit selectionChanged.fired();
    }
};

// The defaults make a session with a recap alone: no to-dos and no notes.
Model::Stored stored(const char *recap, Json todos = Json::array(), const char *minutes = "") {
    return Model::Stored{QString::fromUtf8(recap), std::move(todos), QString::fromUtf8(minutes)};
}

// What a rich text reads as, without its markup.
QString plain(const QString &html) {
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

}  // namespace

// Two things are checked per case: the text around the markup survives, and the HTML holds no
// element or attribute that could load, link to or run something.
TEST(SessionRecapStandIn, ModelOutputLosesItsHtmlImagesAndLinkTargets) {
    struct Case {
        const char *name;
        const char *markdown;
        const char *reads;  // a text the rendered form must still hold
        // When true the address may remain in the text, because escaped HTML and autolinks show it
        // as words. When false it must be missing from the whole HTML, hidden attributes included.
        bool urlShown;      // the address stays as visible text (raw HTML is shown escaped, not read)
    };
    const Case cases[] = {
        {"html block", "## Overview\n\n<script>alert('x')</script>\n\nBudget review.", "Budget review.", false},
        {"inline html", "Call <img src=\"http://evil.example/a.png\"> <b onclick=\"x()\">Ada</b> today", "today", true},
        {"markdown image", "Before ![tracker](http://evil.example/t.png) after", "after", false},
        {"markdown link", "See [the plan](http://evil.example/plan) now", "the plan", false},
        {"autolink", "Mail <http://evil.example/x> soon", "soon", true},
        {"html comment and iframe", "<!-- evil.example -->\n<iframe src=\"http://evil.example\"></iframe>\n\nText", "Text", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString html = Model::renderMarkdown(QString::fromUtf8(c.markdown));
        EXPECT_TRUE(plain(html).contains(QString::fromUtf8(c.reads))) << plain(html).toStdString();
        // Most patterns include the opening bracket or the plain quote of live markup, so the same
        // words escaped as text do not match. "href" is banned in any form.
        for (const char *banned : {"<img", "href", "<script", "<iframe", "onclick=\"", "src=\"", "<b "})
            EXPECT_FALSE(html.contains(QLatin1String(banned), Qt::CaseInsensitive)) << banned << " in " << html.toStdString();
        if (!c.urlShown) EXPECT_FALSE(html.contains(QLatin1String("evil.example"))) << html.toStdString();
    }
    // Headings and lists stay formatted; blank text gives nothing.
    const QString recap = Model::renderMarkdown(QStringLiteral("## Overview\nBudget review.\n\n- one\n- two"));
    // Dropping everything would pass the checks above, so this makes sure that the formatting made
    // from Markdown is still there.
    EXPECT_TRUE(plain(recap).contains(QStringLiteral("Overview")));
    EXPECT_TRUE(recap.contains(QStringLiteral("<h2")));
    EXPECT_TRUE(recap.contains(QStringLiteral("<li")));
    EXPECT_TRUE(Model::renderMarkdown(QStringLiteral("  \n ")).isEmpty());
}

// Stored to-dos may be a JSON list or a text holding such a list. Whatever cannot be read gives no
// rows and does not throw.
TEST(SessionRecapStandIn, StoredToDosOfEveryShapeReadAsRows) {
    struct Case {
        const char *name;
        Json todos;
        QStringList texts;
    };
    // The nested text opens 5000 lists inside each other and must come back empty instead of
    // exhausting the stack. In the last case one of five entries remains: an entry has to be an
    // object whose text is a string that is not blank, and "  Keep  " is trimmed.
    const Case cases[] = {
        {"a list", Json::parse(R"([{"id":"1","text":"Send the budget","dueDate":"tomorrow","completed":false},{"text":"Call Ada","completed":true}])"),
         {"Send the budget", "Call Ada"}},
        {"its JSON text", Json(R"([{"text":"Send the budget","dueDate":null}])"), {"Send the budget"}},
        {"broken JSON text", Json("[{\"text\":"), {}},
        {"deeply nested text", Json(std::string(5000, '[') + std::string(5000, ']')), {}},
        {"not a list", Json::parse(R"({"text":"x"})"), {}},
        {"odd items skipped", Json::parse(R"(["x", 3, {"text":""}, {"text":5}, {"text":"  Keep  ","completed":"yes"}])"), {"Keep"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QVariantList rows = Model::todoRows(c.todos);
        QStringList texts;
        for (const QVariant &row : rows) texts << row.toMap().value("text").toString();
        EXPECT_EQ(texts, c.texts);
    }
    // These checks reach into the table by position, so cases[0] and cases[5] must remain the
    // plain list and the odd items when cases are added.
    const QVariantMap first = Model::todoRows(cases[0].todos).at(0).toMap();
    EXPECT_EQ(first.value("dueDate").toString(), "tomorrow");
    EXPECT_FALSE(first.value("completed").toBool());
    EXPECT_TRUE(Model::todoRows(cases[0].todos).at(1).toMap().value("completed").toBool());
    // The stored value is the text "yes". A lenient conversion could take it for true, which would
    // show an open to-do as done.
    EXPECT_FALSE(Model::todoRows(cases[5].todos).at(0).toMap().value("completed").toBool()) << "only true is done";
}

// Follows one session through its life on the page: picked, read without a recap, drafted,
// finished, read again and finally no longer picked.
TEST(SessionRecapStandIn, TheStreamingDraftShowsThenTheStoredRecapOnceItEnds) {
    Store store;
    Model model(store.environment());
    EXPECT_FALSE(model.hasSession());
    // With nothing picked there is nothing to load, so the model starts no read when it is made.
    EXPECT_TRUE(store.reads.empty());

    store.select(7, QStringLiteral("cloud-7"));
    EXPECT_TRUE(model.hasSession());
    // The flag tells "not read yet" from "read and empty"; the recap text is empty in both states.
    EXPECT_FALSE(model.loaded()) << "an empty recap before the read means nothing yet";
    ASSERT_EQ(store.reads.size(), 1u);
    store.reads.front()->answerWith(stored(""));
    // The answer comes back through the event loop, hence the wait instead of a direct check.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return model.loaded(); })) << "read, with no recap stored";

    // The finalize job drafts under the cloud id.
    const RecapDraftLease lease = store.drafts.begin(QStringLiteral("cloud-7"));
    // True as soon as the draft begins, before it has any text.
    EXPECT_TRUE(model.streaming());
    store.drafts.update(lease, QStringLiteral("## Overview\nBudget"));
    EXPECT_TRUE(plain(model.recapText()).contains(QStringLiteral("Budget")));
    // Another session's draft changes nothing here.
    store.drafts.update(store.drafts.begin(QStringLiteral("cloud-8")), QStringLiteral("## Other"));
    EXPECT_FALSE(plain(model.recapText()).contains(QStringLiteral("Other")));

    store.drafts.finish(lease);
    EXPECT_FALSE(model.streaming());
    // The draft is gone at once but the model's copy of the row dates from before it, so without a
    // second read the old empty recap would show.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return store.reads.size() == 2u; })) << "the draft's end reads the stored row again";
    store.reads.back()->answerWith(stored("## Overview\nBudget review.",
                                          Json::parse(R"([{"text":"Send the budget","dueDate":"tomorrow"}])"),
                                          "# Weekly sync\n\n## Agenda\n- Budget"));
    // The first answer had no to-dos, so a filled list means that the second one has arrived.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !model.todos().isEmpty(); }));
    EXPECT_TRUE(plain(model.recapText()).contains(QStringLiteral("Budget review.")));
    EXPECT_EQ(model.todos().at(0).toMap().value("text").toString(), "Send the budget");
    EXPECT_TRUE(plain(model.minutesText()).contains(QStringLiteral("Agenda")));

    // Nothing picked: nothing shown.
    store.selected.reset();
    emit store.selectionChanged.fired();
    EXPECT_FALSE(model.hasSession());
    EXPECT_TRUE(model.recapText().isEmpty());
    EXPECT_TRUE(model.todos().isEmpty());
}

// Older recaps use colon headers and bullet signs in place of Markdown. The stored text must pass
// through the display form before it is rendered, or those lines would run together as one
// paragraph.
TEST(SessionRecapStandIn, AStoredRecapShowsInItsDisplayForm) {
    struct Case {
        const char *name;
        const char *recap;
        const char *heading;  // shown as a section heading
        QStringList items;    // shown as list items
    };
    const Case cases[] = {
        {"an older recap's header over bullets", "Key Points:\n• Budget\n• Hiring", "Key Points", {"Budget", "Hiring"}},
        {"an older recap after a paragraph", "Budget review.\nAction Items:\n\n• Send the budget", "Action Items", {"Send the budget"}},
        {"a recap of today's form", "## Overview\n- Budget", "Overview", {"Budget"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Store store;
        Model model(store.environment());
        store.select(7, QStringLiteral("cloud-7"));
        ASSERT_EQ(store.reads.size(), 1u);
        store.reads.front()->answerWith(stored(c.recap));
        ASSERT_TRUE(rozi::test::spinUntil([&] { return model.loaded(); }));

        QTextDocument shown;
        shown.setHtml(model.recapText());
        QStringList headings, items;
        // Reads the result block by block as the text view would, so an entry counts as a heading
        // or a list item by its real format and not by how its text looks.
        for (QTextBlock block = shown.begin(); block.isValid(); block = block.next()) {
            if (block.blockFormat().headingLevel() == 2) headings << block.text();
            if (block.textList()) items << block.text();
        }
        EXPECT_EQ(headings, QStringList{QString::fromUtf8(c.heading)}) << model.recapText().toStdString();
        EXPECT_EQ(items, c.items);
        // A bullet sign left in the text would mean that the line was not turned into a list item,
        // or that it shows its mark twice.
        EXPECT_FALSE(shown.toPlainText().contains(QStringLiteral("\u2022"))) << "no bullet shows as text";
    }
}

// Covers three ways a read can miss: it comes back too late, the store changes while it is under
// way, or it fails.
TEST(SessionRecapStandIn, AnAnswerForASessionNoLongerPickedIsDropped) {
    Store store;
    Model model(store.environment());
    store.select(1, QString());
    store.select(2, QString());
    // The second pick starts its own read without waiting for the first, so both are open and can
    // be answered in the wrong order.
    ASSERT_EQ(store.reads.size(), 2u);
    store.reads[1]->answerWith(stored("## Second"));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return plain(model.recapText()).contains(QStringLiteral("Second")); }));
    store.reads[0]->answerWith(stored("## First"));
    // Nothing is expected to change, so there is no condition to wait for; running the pending
    // events gives the late answer its chance to do harm.
    QCoreApplication::processEvents();
    EXPECT_TRUE(plain(model.recapText()).contains(QStringLiteral("Second")));

    // A burst of store changes reads once more after the read under way, not once each.
    emit store.rowsChanged.fired();
    emit store.rowsChanged.fired();
    emit store.rowsChanged.fired();
    ASSERT_EQ(store.reads.size(), 3u);
    store.reads[2]->answerWith(stored("## Second again"));
    // The fourth read starts after the third is answered. It is needed because the third may have
    // read the row before the last change.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return store.reads.size() == 4u; }));
    store.reads[3]->answerWith(stored("## Second at last"));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return plain(model.recapText()).contains(QStringLiteral("at last")); }));
    EXPECT_EQ(store.reads.size(), 4u);
    EXPECT_EQ(store.reads[3]->session.localId, 2);

    // A read that fails leaves what was shown.
    Model::Environment failing = store.environment();
    failing.loadSession = [](Model::Selected) -> QCoro::Task<std::optional<Model::Stored>> {
        return []() -> QCoro::Task<std::optional<Model::Stored>> {
            // The co_return after it is what makes this lambda a coroutine. The exception is
            // therefore kept in the task and met where the model awaits it, instead of flying out
            // of the call that starts the read.
            throw std::runtime_error("database is locked");
            co_return std::nullopt;
        }();
    };
    // Set without a signal: the new model finds the selection while it is being constructed, and
    // the first model is not told.
    store.selected = Model::Selected{3, QString()};
    Model other(failing);
    EXPECT_TRUE(other.hasSession());
    // The failed read leaves the session picked and the recap empty, and constructing the model
    // did not throw.
    EXPECT_TRUE(other.recapText().isEmpty());
}

#include "session_recap_stand_in_test.moc"

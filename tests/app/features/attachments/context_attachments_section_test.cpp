// The files section of a topic's settings, offscreen over a real store, service and indexing
// queue: picked files are copied in, read and listed; the toast says what became of each file; a
// cancelled pick, a parent that cannot be made or another account signing in meanwhile add nothing
// and say nothing; removal leaves the list; and the section's texts follow the list's state.
#include "attachment_store_fixture.h"
#include "attachment_sync_twin.h"

#include "features/attachments/attachment_indexing_queue.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_service.h"
#include "features/attachments/attachment_sync.h"
#include "features/attachments/context_attachments_section_model.h"
#include "features/attachments/ports.h"
#include "runtime/preferences_store.h"

#include "support/attachment_indexing_queue_twin.h"
#include "support/attachment_service_twin.h"
#include "support/context_attachments_section_twin.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/run_task.h"

#include "ui/style/rozi_style.h"
#include "ui/theme/app_fonts.h"
#include "ui/theme/component_theme.h"

#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QTest>

#include <gtest/gtest.h>

using namespace rozi::test;

namespace {

using Kind = ContextAttachmentsSectionModel::ToastKind;

// What the section asked to show. The defaulted comparison covers all three fields, so one
// EXPECT_EQ checks kind, title and description together.
struct Toast {
    Kind kind;
    QString title;
    QString description;
    bool operator==(const Toast &) const = default;
};

// The hosting editor: answers the parent id it is told to, counting the asks.
class ScriptedHost : public QObject, public attachments::FileParentHost {
public:
    // The parent id to hand out. Left empty, it tells the section that no parent could be made.
    std::optional<QString> answer;
    bool valid = true;
    int asked = 0;
    QCoro::Task<std::optional<QString>> ensureFileParent() override {
        // Counted before the answer is looked at, so an ask that yields no parent still counts as
        // one.
        ++asked;
        const std::optional<QString> id = answer;  // a member would be moved out by co_return
        co_return id;
    }
    bool validateFileAttach() override { return valid; }
};

// Wires the real store, queue, sync and service to scripted neighbours. The lambdas keep a pointer
// to this object, so a fixture must stay where it was made. Members are destroyed in reverse
// order, so the database outlives the queue, service and sync that work on it.
struct SectionFixture {
    AttachmentStoreFixture db;
    QTemporaryDir dir;
    AttachmentRunState runState;
    std::unique_ptr<AttachmentIndexingQueue> queue;
    std::unique_ptr<AttachmentService> service;
    rozi::test::ScriptedSyncCloud syncCloud;
    std::unique_ptr<AttachmentSync> sync;
    // The signed-in user. Queue, service and section read it through lambdas at the time of each
    // call, so one assignment switches all three.
    QString uid = QStringLiteral("u1");
    // The callback the section hands over when it observes the user. It is empty until a section
    // has registered one.
    std::function<void()> userChanged;
    std::vector<Toast> toasts;

    QString root() const { return dir.filePath("attachments"); }

    SectionFixture() {
        db.addTopic("u1", "t1");
        QDir().mkpath(root());
        IndexingReaderTwin::Script reader;
        reader.open = [](QString, QString) -> QCoro::Task<ExtractionOpenResult> { co_return ExtractionOpenResult{1, "pages"}; };
        // Reader calls alternate between one passage and the end, so a file takes two calls: 0 and
        // 1 for the first, 2 and 3 for the second. The counter is shared by all files of a
        // fixture, so a reading that stopped halfway would shift the answers for the next file.
        auto step = std::make_shared<int>(0);
        reader.next = [step](qint64) -> QCoro::Task<UnitBatch> {
            if ((*step)++ % 2 == 0) co_return PassageBatch({ExtractedPassage{"Quarterly budget plan", "p. 1"}});
            co_return UnitEnd{};
        };
        reader.close = []() -> QCoro::Task<void> { co_return; };
        reader.cancel = [] {};
        IndexingNeighboursTwin::Script qe;
        qe.store = [this] { return db.store.get(); };
        qe.runTokens = [this]() -> AttachmentRunTokens * { return &runState; };
        qe.currentUid = [this] { return uid; };
        qe.recognize = [](QString) -> QCoro::Task<OcrResult> { co_return OcrResult{}; };
        // This is the same directory that the service's files and the section get below, so that
        // what one of them copies in, the others can find.
        qe.root = [this]() -> QCoro::Task<QString> { co_return root(); };
        qe.release = [](QString) -> QCoro::Task<void> { co_return; };
        qe.nowMs = [this] { return db.clock; };
        queue = std::make_unique<AttachmentIndexingQueue>(std::move(reader), std::move(qe));
        syncCloud.signedIn = uid;
        sync = std::make_unique<AttachmentSync>(syncCloud.over(*db.store, runState));
        AttachmentServiceTwin::Script e;
        e.currentUid = [this] { return uid; };
        // The service gets pointers when it asks for them, not now, so these lambdas can name
        // members whatever the order in which they are filled.
        e.runState = [this] { return &runState; };
        e.store = [this] { return db.store.get(); };
        e.sync = [this] { return sync.get(); };
        e.indexing = [this] { return queue.get(); };
        e.staging = [] { return nullptr; };
        e.nowMs = [this] { return db.clock; };
        service = std::make_unique<AttachmentService>(std::move(e), PreferencesStore::instance());
        service->files().setRootForTesting(root());
        ContextAttachmentsSectionTwin::Script section;
        section.currentUid = [this] { return uid; };
        section.store = [this] { return db.store.get(); };
        section.service = [this] { return service.get(); };
        section.root = [this]() -> QCoro::Task<QString> { co_return root(); };
        // There is no real signal to connect to, so the callback is kept for signIn to call and an
        // empty connection is returned.
        section.observeUser = [this](QObject *, std::function<void()> changed) {
            userChanged = std::move(changed);
            return QMetaObject::Connection();
        };
        section.toast = [this](Kind kind, QString title, QString description) { toasts.push_back({kind, title, description}); };
        // The sources are shared by all section models, not set on one, so the fixture must exist
        // before loadSection creates the model.
        ContextAttachmentsSectionModel::setSourcesForTesting(section);
    }
    // The sources hold lambdas pointing at this fixture, so they are taken back before it goes.
    ~SectionFixture() { ContextAttachmentsSectionModel::setSourcesForTesting(nullptr); }

    // Writes a file to pick, next to the attachments root and not inside it. Without bytes the
    // content is made from the name, so two names give two different files. A test that wants a
    // duplicate passes the other file's content itself.
    QUrl file(const QString &name, const QByteArray &bytes = {}) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes.isEmpty() ? "%PDF-1.4 " + name.toUtf8() : bytes);
        return QUrl::fromLocalFile(dir.filePath(name));
    }
    void signIn(const QString &other) {
        // The user must change before the callback runs, since the section asks for the current
        // user when it reloads.
        uid = other;
        if (userChanged) userChanged();
    }
};

// A loaded section with its model, which is found inside the loaded QML. The model stays null if
// loading failed, so tests assert it first and print the QML error.
struct Section {
    LoadedQml qml;
    ContextAttachmentsSectionModel *model = nullptr;
};

Section loadSection(const QString &parentId, ScriptedHost *host) {
    // The App's style and fonts, as the window has them.
    static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
    (void)styled;
    Section s;
    s.qml = loadQml("ContextAttachmentsSection { parentKind: \"topic\"; parentId: \"" + parentId + "\"; width: 600 }");
    if (!s.qml.root) return s;
    // The host is a C++ object that the QML text can't name, so it is set after loading. The
    // section just borrows it: tests declare the host before the section so that it lives longer.
    s.qml.root->setProperty("host", QVariant::fromValue<QObject *>(host));
    s.model = s.qml.find<ContextAttachmentsSectionModel>("context-attachments-model");
    return s;
}

// The section as drawn, light and dark, into ROZI_SCREENSHOT_DIR when it is set.
void pictures(Section &s, const QString &name) {
    const QByteArray out = qgetenv("ROZI_SCREENSHOT_DIR");
    if (out.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(out));
    // As an editor lays it out: its own height.
    s.qml.rootItem()->setHeight(s.qml.rootItem()->implicitHeight());
    // Without a theme object the pictures are still taken, both in the colours the window already
    // has.
    auto *theme = s.qml.engine->singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"));
    for (bool dark : {false, true}) {
        if (theme) theme->setDark(dark);
        if (theme) s.qml.window->setColor(theme->property("card").value<QColor>());
        // Gives the window time to draw the new colours before it is grabbed.
        QTest::qWait(50);
        s.qml.window->grabWindow().save(QString::fromLocal8Bit(out) + u'/' + name + (dark ? "-dark.png" : "-light.png"));
    }
    // Back to light, because the test goes on using this window after the pictures.
    if (theme) theme->setDark(false);
}

// Picks `files` through the section's picker, as the view answers it.
void pick(ContextAttachmentsSectionModel *model, const QList<QUrl> &files) {
    bool asked = false;
    // The lambda writes to a local variable, so the connection is cut before this function
    // returns. The request has to come during attachPaths itself, as nothing here waits for it.
    QMetaObject::Connection c = QObject::connect(model, &ContextAttachmentsSectionModel::pickRequested, [&] { asked = true; });
    model->attachPaths();
    QObject::disconnect(c);
    // A failed assertion leaves this helper but not the calling test, which then carries on with
    // its pick unanswered.
    ASSERT_TRUE(asked);
    model->answerPick(files);
}

}  // namespace

TEST(ContextAttachmentsSection, PickedFilesAreReadListedAndRemovedWithOneToastPerAttach) {
    SectionFixture f;
    ScriptedHost host;
    host.answer = QStringLiteral("t1");
    QmlWarningCollector warnings;
    Section s = loadSection("t1", &host);
    ASSERT_TRUE(s.model) << s.qml.error.toStdString();
    // The first load finishes later, so the test waits for the empty list before it picks
    // anything.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.model->listState() == "empty"; })) << s.model->listState().toStdString();

    const QUrl plan = f.file("plan.pdf");
    // Four picks, two of them added: copy.pdf has the same bytes as plan.pdf and counts as a
    // duplicate despite its name, and the web address isn't a local file and leaves no trace in
    // the toast.
    pick(s.model, {plan, f.file("budget.pdf"), f.file("copy.pdf", "%PDF-1.4 plan.pdf"), QUrl("https://example.com/x.pdf")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.model->attaching(); }));
    ASSERT_EQ(f.toasts.size(), 1u);
    EXPECT_EQ(f.toasts[0], (Toast{Kind::success, "2 files added. Rozi is reading them.", "This file is already attached here."}));
    // The parent is asked for once per attach, not once per file.
    EXPECT_EQ(host.asked, 1);

    // Runs the indexing to its end. The toast above came before this, which is why it says the
    // files are still being read.
    runTask(f.queue->drain());
    // The rows follow the store with a delay, so this polls. "1 page" comes from the scripted
    // reader, which opens each file as one unit of "pages".
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QVariantList rows = s.model->rows();
        return rows.size() == 2 && rows[0].toMap().value("detail") == "PDF · 1 page · Ready" &&
               rows[1].toMap().value("detail") == "PDF · 1 page · Ready";
    }));
    EXPECT_EQ(s.model->listState(), "list");
    pictures(s, "ContextAttachmentsSection");
    EXPECT_FALSE(s.model->filesPending());
    EXPECT_TRUE(s.model->hasSearchableFiles());

    // A legacy format alone: a warning whose title says why, without a description.
    f.toasts.clear();
    pick(s.model, {f.file("old.doc", "\xD0\xCF\x11\xE0 legacy")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.model->attaching(); }));
    ASSERT_EQ(f.toasts.size(), 1u);
    EXPECT_EQ(f.toasts[0], (Toast{Kind::warning,
                                  "Rozi can't read old .doc, .xls or .ppt files. Save it as .docx, .xlsx or .pdf, then add it again.", ""}));

    // The id is taken before the removal, because the check afterwards must show that the row left
    // over is the other one.
    const QString id = s.model->rows().first().toMap().value("id").toString();
    s.model->remove(id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.model->rows().size() == 1; }));
    EXPECT_NE(s.model->rows().first().toMap().value("id").toString(), id);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
}

// Every attach, read step and removal gives the rows anew. In an editor's layout, laid out again
// after each, the section never reads a row freed by the change before.
TEST(ContextAttachmentsSection, RowsReplacedWhileTheEditorIsLaidOutAgainAreNeverReadOnceFreed) {
    SectionFixture f;
    ScriptedHost host;
    host.answer = QStringLiteral("t1");
    QmlWarningCollector warnings;
    {
        // The QML lives in a block of its own, so it is torn down before the warnings are read and
        // any raised while it goes are counted too.
        LoadedQml qml = loadQml(QStringLiteral("import QtQuick.Layouts\nColumnLayout { width: 600; spacing: 16\n"
                                               "  ContextAttachmentsSection { objectName: \"files\"; Layout.fillWidth: true; parentKind: \"topic\"; parentId: \"t1\" }\n"
                                               "  Rectangle { objectName: \"next-field\"; Layout.fillWidth: true; implicitHeight: 40 } }"),
                                {640, 900});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QQuickItem *section = rozi::test::findItem(qml.rootItem(), QStringLiteral("files"));
        ASSERT_TRUE(section);
        section->setProperty("host", QVariant::fromValue<QObject *>(&host));
        auto *model = qml.find<ContextAttachmentsSectionModel>("context-attachments-model");
        ASSERT_TRUE(model);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->listState() == "empty"; }));
        // Lays the editor out again whenever the model reports a change, which is the moment old
        // rows are replaced. It is connected after the first load, so the rounds below are what it
        // stresses.
        const QMetaObject::Connection churn =
            rozi::test::layOutAgainOnReplace(model, &ContextAttachmentsSectionModel::stateChanged, qml.rootItem(), 600, 520);
        // Rounds of one file added and read; every third round the oldest goes again.
        int kept = 0;
        // Nine files come and three go, after rounds 2, 5 and 8. At those points kept goes from 3
        // to 2, from 5 to 4 and from 7 to 6.
        for (int round = 0; round < 9; ++round) {
            // The round number in the name makes the bytes differ too. Equal files would be
            // refused as duplicates and the row count would fall behind kept.
            pick(model, {f.file(QStringLiteral("file-%1.pdf").arg(round))});
            ASSERT_TRUE(QTest::qWaitFor([&] { return !model->attaching(); })) << round;
            runTask(f.queue->drain());
            ++kept;
            ASSERT_TRUE(QTest::qWaitFor([&] { return model->rows().size() == kept; })) << round;
            if (round % 3 == 2) {
                model->remove(model->rows().last().toMap().value("id").toString());
                --kept;
                ASSERT_TRUE(QTest::qWaitFor([&] { return model->rows().size() == kept; })) << round;
            }
        }
        // The forced layouts stop here, so the checks below measure the layout the section settles
        // into by itself.
        QObject::disconnect(churn);
        QStringList rows;
        for (const QVariant &row : model->rows()) rows << "attachment-file-row-" + row.toMap().value("id").toString();
        ASSERT_EQ(rows.size(), 6);
        // The model can be ahead of what is drawn, so positions are measured once the last row
        // shows and the layout has settled.
        ASSERT_TRUE(rozi::test::spinUntil([&] { return rozi::test::itemShown(qml.window.get(), rows.last()); }));
        rozi::test::settleLayout(qml.window.get());
        // An empty text means that nothing is out of place. As a std::string, gtest can print it
        // when it isn't empty.
        EXPECT_EQ(rozi::test::rowsLaidOutIn(rozi::test::findItem(section, "context-files-list"), rows).toStdString(), "");
        EXPECT_EQ(rozi::test::rowsLaidOutIn(qml.rootItem(), {"files", "next-field"}).toStdString(), "");
        for (const QVariant &row : model->rows())
            EXPECT_TRUE(rozi::test::showsText(rozi::test::findItem(section, "attachment-file-row-" + row.toMap().value("id").toString()),
                                              row.toMap().value("name").toString()));
    }
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
}

// Each way an attach ends early adds nothing and shows no toast; the button is free again.
TEST(ContextAttachmentsSection, AnAttachThatEndsEarlyAddsNothingAndSaysNothing) {
    struct Case {
        const char *name;
        std::function<void(SectionFixture &, ScriptedHost &, ContextAttachmentsSectionModel *)> act;
        // How often the parent is asked for, which tells an attach that ended before that step (0)
        // from one that ended at it (1).
        int hostAsked;
    };
    const Case cases[] = {
        {"cancelled picker",
         [](SectionFixture &, ScriptedHost &, ContextAttachmentsSectionModel *m) {
             m->attachPaths();
             m->cancelPick();
         },
         0},
        {"the host refuses before the picker",
         [](SectionFixture &f, ScriptedHost &h, ContextAttachmentsSectionModel *m) {
             // The refusal has to come before the picker opens, so the user doesn't choose files
             // for nothing.
             h.valid = false;
             bool asked = false;
             QObject::connect(m, &ContextAttachmentsSectionModel::pickRequested, [&asked] { asked = true; });
             m->attachPaths();
             EXPECT_FALSE(asked);
             (void)f;
         },
         0},
        {"no parent could be made",
         [](SectionFixture &f, ScriptedHost &h, ContextAttachmentsSectionModel *m) {
             // The pick itself goes through here; the attach ends when the host is asked and has
             // no id to give.
             h.answer.reset();
             pick(m, {f.file("plan.pdf")});
         },
         1},
        {"another account signed in during the pick",
         [](SectionFixture &f, ScriptedHost &, ContextAttachmentsSectionModel *m) {
             // The order matters: the pick starts as u1 and is answered as u2. The files were
             // meant for the first account, so they are dropped before the host is asked for a
             // parent.
             m->attachPaths();
             f.signIn(QStringLiteral("u2"));
             m->answerPick({f.file("plan.pdf")});
         },
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own fixture, so no toast or row carries over. The section is declared
        // last and so goes first, while the host and the sources it uses still exist.
        SectionFixture f;
        ScriptedHost host;
        host.answer = QStringLiteral("t1");
        Section s = loadSection("t1", &host);
        ASSERT_TRUE(s.model) << s.qml.error.toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return s.model->listState() == "empty"; }));
        c.act(f, host, s.model);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !s.model->attaching(); }));
        // Some cases are no longer attaching when the wait above begins, so this leaves time for a
        // late toast to turn up.
        QTest::qWait(20);
        // The message is built when the check fails, and then there is a first toast to read.
        EXPECT_TRUE(f.toasts.empty()) << f.toasts.front().title.toStdString();
        EXPECT_EQ(host.asked, c.hostAsked);
        f.uid = QStringLiteral("u1");
        // Asks the store directly, since after the change of account the section no longer lists
        // u1's files.
        QList<ContextAttachment> rows = runTask(f.db.store->forParent("u1", AttachmentParentKind::topic, "t1"));
        EXPECT_TRUE(rows.isEmpty());
    }
}

// A topic deleted meanwhile: the intake refuses every file, and the toast only says so.
TEST(ContextAttachmentsSection, FilesForATopicDeletedMeanwhileGiveOnlyTheTopicGoneInformation) {
    SectionFixture f;
    ScriptedHost host;
    // The fixture has no topic with this id, so to the intake it looks like one that was deleted.
    host.answer = QStringLiteral("gone-topic");
    Section s = loadSection("", &host);
    ASSERT_TRUE(s.model) << s.qml.error.toStdString();
    // No wait is needed here: with no parent id there is nothing to load. The id for the attach
    // comes from the host alone.
    EXPECT_EQ(s.model->listState(), "empty") << "without a parent id the section counts as loaded";
    pick(s.model, {f.file("plan.pdf"), f.file("budget.pdf")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.model->attaching(); }));
    ASSERT_EQ(f.toasts.size(), 1u);
    // Two refused files give the same message, which is shown once and so speaks of one file.
    EXPECT_EQ(f.toasts[0], (Toast{Kind::info, "This topic was deleted, so the file wasn't added.", ""}));
}

TEST(ContextAttachmentsSection, TheSummaryCountsAddedFilesAndListsEachOtherMessageOnce) {
    using O = AddFileOutcome;
    struct Case {
        const char *name;
        // Chooses the wording: a topic's duplicate is attached "here", a context's "to this
        // context".
        bool topic;
        QList<O> outcomes;
        // Empty when the outcomes call for no toast at all.
        std::optional<Toast> want;
    };
    // With files added, the title counts them and the other messages go below. With none added,
    // the first message becomes the title and the rest follow, one per line, so unsupportedType
    // appears once though it came twice. A duplicate leaves the kind at success, or info when
    // alone, while a failure or an unsupported type makes it a warning.
    const std::vector<Case> cases{
        {"two added, a duplicate", true, {O::added, O::duplicate, O::added},
         Toast{Kind::success, "2 files added. Rozi is reading them.", "This file is already attached here."}},
        {"a context's duplicate alone", false, {O::duplicate}, Toast{Kind::info, "This file is already attached to this context.", ""}},
        {"one added and a failure", true, {O::added, O::failed},
         Toast{Kind::warning, "1 file added. Rozi is reading it.", "Couldn't add the file. Try again."}},
        {"repeated refusals in first-seen order", false, {O::unsupportedType, O::contextGone, O::unsupportedType, O::iworkPackage},
         Toast{Kind::warning, "Rozi can't use this type of file as context.",
               "This context was deleted, so the file wasn't added.\nRozi can't read this Pages, Numbers or Keynote file. Export it as PDF, "
               "then add it again."}},
        {"stopped and signed out", true, {O::stopped, O::notSignedIn, O::sessionGone}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto summary = ContextAttachmentsSectionModel::attachSummary(c.topic, c.outcomes);
        ASSERT_EQ(summary.has_value(), c.want.has_value());
        // Both are empty here, as the assertion above made sure, and comparing would read an
        // optional without a value.
        if (!summary) continue;
        EXPECT_EQ((Toast{summary->kind, summary->title, summary->description}), *c.want);
    }
}

// Signing in as another user reloads the section for that user: the earlier user's files go.
TEST(ContextAttachmentsSection, AnotherAccountSeesItsOwnFilesOfTheParent) {
    SectionFixture f;
    ScriptedHost host;
    host.answer = QStringLiteral("t1");
    Section s = loadSection("t1", &host);
    ASSERT_TRUE(s.model) << s.qml.error.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.model->listState() == "empty"; }));
    pick(s.model, {f.file("plan.pdf")});
    // The row appears without draining the queue, since a file is listed before it has been read.
    // Waiting for it also makes sure that the "empty" seen after signing in is a new state and not
    // the one from before the pick.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.model->rows().size() == 1; }));
    f.signIn(QStringLiteral("u2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.model->listState() == "empty"; })) << s.model->listState().toStdString();
    EXPECT_TRUE(s.model->rows().isEmpty());
}

// The session attachments card offscreen over a real store, service and indexing queue: a picked
// PDF is copied in, read and listed with its detail line, a refused type says why, and a removed
// file leaves the list and the App's storage; files pasted into the session's notes are added and
// leave reference lines, and a pasted image becomes the session's photo instead of text.
#include "attachment_store_fixture.h"
#include "attachment_sync_twin.h"

#include "features/attachments/app_services.h"
#include "features/attachments/attachment_indexing_queue.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_service.h"
#include "features/attachments/attachment_staging.h"
#include "features/attachments/attachment_sync.h"
#include "features/attachments/company_context_service.h"
#include "features/attachments/company_contexts_section_model.h"
#include "features/attachments/org_context_store.h"
#include "features/attachments/add_photo_button_model.h"
#include "features/attachments/desktop_drop_routing.h"
#include "features/attachments/embedding_service.h"
#include "features/attachments/embedding_status_model.h"
#include "features/attachments/session_attachments_card_model.h"
#include "features/attachments/session_photo_control_model.h"

#include "scripted_embedding_runtime.h"
#include "support/attachment_indexing_queue_twin.h"
#include "support/attachment_service_twin.h"
#include "support/attachment_staging_twin.h"
#include "support/company_context_twin.h"
#include "support/session_attachment_sources_twin.h"
#include "support/embedding_environment.h"
#include "support/embedding_status_twin.h"
#include "support/qml_loader.h"
#include "ui/theme/component_theme.h"
#include "support/run_task.h"
#include "runtime/preferences_store.h"
#include "runtime/service_registry.h"
#include "support/qml_driving.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QFile>
#include <QImage>
#include <QQuickTextDocument>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace rozi::test;

namespace {

// One signed-in user "u1" with one stored session "s1". The store, queue, service and staging are
// real, while reading, recognition and the cloud are scripted. The scripts hold lambdas that look
// up their neighbour when called, so the parts can refer to each other although they are built one
// after another.
struct CardFixture {
    // Declared first and so destroyed last: the queue, the sync and the service built over its
    // store are gone by then.
    AttachmentStoreFixture db;
    QTemporaryDir dir;
    // Shared by the queue, the sync and the service, so that they all judge a run by the same
    // state.
    AttachmentRunState runState;
    std::unique_ptr<AttachmentIndexingQueue> queue;
    std::unique_ptr<AttachmentService> service;
    rozi::test::ScriptedSyncCloud syncCloud;
    std::unique_ptr<AttachmentSync> sync;
    std::unique_ptr<AttachmentStaging> staging;
    // Collects messages from several places in one list: the card's plain messages and the titles
    // of the photo toasts of both the card and the button.
    QStringList toasts;

    QString root() const { return dir.filePath("attachments"); }

    CardFixture() {
        // Stores the session as the user's own. Sessions such as "cloud-only" and "s2" in the
        // tests are not stored here.
        db.addSession("u1", "s1");
        QDir().mkpath(root());
        IndexingReaderTwin::Script reader;
        // Each opened file reports one unit of kind "pages", which is where the "1 page" in a
        // row's detail comes from.
        reader.open = [](QString, QString) -> QCoro::Task<ExtractionOpenResult> { co_return ExtractionOpenResult{1, "pages"}; };
        // The counter alternates the answers: even calls give a passage, odd calls end the unit. A
        // file uses two calls, 0 and 1 for the first and 2 and 3 for the second, so each file
        // starts on an even count. It is held by a shared pointer so that copies of the lambda
        // count together.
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
        qe.currentUid = [] { return QStringLiteral("u1"); };
        // Recognition succeeds with an empty result, so photos added in these tests get no text
        // from it.
        qe.recognize = [](QString) -> QCoro::Task<OcrResult> { co_return OcrResult{}; };
        qe.root = [this]() -> QCoro::Task<QString> { co_return root(); };
        qe.release = [](QString) -> QCoro::Task<void> { co_return; };
        // The queue and the service take their time from the store fixture's clock, so a test
        // moves all of them by raising `db.clock`.
        qe.nowMs = [this] { return db.clock; };
        queue = std::make_unique<AttachmentIndexingQueue>(std::move(reader), std::move(qe));
        AttachmentServiceTwin::Script e;
        e.currentUid = [] { return QStringLiteral("u1"); };
        e.runState = [this] { return &runState; };
        e.store = [this] { return db.store.get(); };
        // No cloud here: the stored session is admitted without a proof.
        syncCloud.signedIn = QStringLiteral("u1");
        sync = std::make_unique<AttachmentSync>(syncCloud.over(*db.store, runState));
        staging = std::make_unique<AttachmentStaging>(UserErasureTwin::Script{});
        // Lies under the attachments folder, where tests list it to check that a staged paste has
        // been cleared away.
        staging->setStagingRoot(root() + "/.staging");
        e.sync = [this] { return sync.get(); };
        e.indexing = [this] { return queue.get(); };
        // The service itself gets no staging area; the card and the button are given the fixture's
        // further down.
        e.staging = [] { return nullptr; };
        e.nowMs = [this] { return db.clock; };
        service = std::make_unique<AttachmentService>(std::move(e), PreferencesStore::instance());
        // Must point to the temporary folder before the first file is added, since the added
        // copies are stored below this root.
        service->files().setRootForTesting(root());
        SessionAttachmentSourcesTwin::Script card;
        card.currentUid = [] { return QStringLiteral("u1"); };
        card.store = [this] { return db.store.get(); };
        card.service = [this] { return service.get(); };
        card.root = [this]() -> QCoro::Task<QString> { co_return root(); };
        card.toast = [this](const QString &message, bool) { toasts << message; };
        card.clipboardHasImage = [] { return QGuiApplication::clipboard()->mimeData()->hasImage(); };
        card.clipboard = [] { return ClipboardImageReader::systemClipboard(); };
        card.staging = [this] { return staging.get(); };
        // Keeps the title and the action and drops the kind and the description. `lastView` is
        // overwritten by each toast, with an empty function too, so it tells whether the latest
        // toast offered a view.
        card.photoToast = [this](AddToSessionToast, const QString &title, const QString &, const std::function<void()> &view) {
            toasts << title;
            lastView = view;
        };
        // The sources are set for the class, not for one object, because the QML elements create
        // their models themselves. They have to be in place before any element is loaded.
        SessionAttachmentsCardModel::setSourcesForTesting(card);
        SessionAttachmentSourcesTwin::Script button;
        button.service = card.service;
        button.staging = card.staging;
        button.clipboardHasImage = card.clipboardHasImage;
        button.clipboard = card.clipboard;
        // Unlike the card's toast this one also records kind and description, as the limit of ten
        // photos is explained in the description.
        button.photoToast = [this](AddToSessionToast kind, const QString &title, const QString &description, const std::function<void()> &view) {
            toasts << title;
            lastView = view;
            // Title and description go in with one two-argument call, so a percent sign with a
            // digit inside the title is not taken for the place of the description.
            addToasts << QStringLiteral("%1|%2|%3").arg(int(kind)).arg(title, description);
        };
        AddPhotoButtonModel::setSourcesForTesting(button);
        SessionAttachmentSourcesTwin::Script control;
        control.currentUid = card.currentUid;
        control.store = card.store;
        control.service = card.service;
        SessionPhotoControlModel::setSourcesForTesting(control);
    }
    // The scripts capture `this`. Left in place, they would be called by a model of a later test
    // after this fixture is gone.
    ~CardFixture() {
        SessionAttachmentsCardModel::setSourcesForTesting(nullptr);
        AddPhotoButtonModel::setSourcesForTesting(nullptr);
        SessionPhotoControlModel::setSourcesForTesting(nullptr);
    }
    // The add-photo button's toasts: kind|title|description.
    QStringList addToasts;
    // The "View" action of the last add toast (empty when it offered none).
    std::function<void()> lastView;

    // Writes a small file outside the attachments root and returns its URL. The content starts
    // like a PDF whatever the name is, and includes the name, so two files of different names
    // differ in their bytes and are not taken for the same file.
    QUrl file(const QString &name) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write("%PDF-1.4 " + name.toUtf8());
        return QUrl::fromLocalFile(dir.filePath(name));
    }
};

// Returns an empty string while the row does not exist yet, so it can be polled without a check of
// its own.
QString detailOf(const LoadedQml &qml, const QString &id) {
    QQuickItem *text = findItem(qml.window->contentItem(), "attachment-detail-" + id);
    return text ? text->property("text").toString() : QString();
}

// The notes tab of the session `cloudId` (the user's own) with its editor focused, once its files
// card can take files; false when it did not get there.
struct NotesTab {
    // Owns the loaded element tree. `model` and `area` point into it, so they are valid as long as
    // this member is.
    LoadedQml qml;
    SessionAttachmentsCardModel *model = nullptr;
    QQuickItem *area = nullptr;
    // The notes' plain text, with the text area's paragraph breaks as newlines.
    QString notesText() const {
        QString plain;
        // Reads at most the first 1000 characters, which is ample for the short notes of these
        // tests.
        QMetaObject::invokeMethod(area, "getText", Q_RETURN_ARG(QString, plain), Q_ARG(int, 0), Q_ARG(int, 1000));
        return plain.replace(QChar(0x2029), QLatin1Char('\n'));
    }
};

// The session object carries the same id as `cloudId` and the note "Agenda", whose six letters are
// why tests put the caret at position 6. Only a failed load is reported here; a wait that runs out
// just returns false, so callers must assert on the result.
bool openFocusedNotesTab(NotesTab &tab, const QString &cloudId) {
    tab.qml = loadQml(QStringLiteral("SessionNotesTab { width: 700; height: 500; cloudId: \"%1\"; ownerId: \"u1\";"
                                     " session: ({ id: 1, firestore_id: \"%1\", userId: \"u1\", session_notes: \"Agenda\" }) }")
                          .arg(cloudId));
    if (!tab.qml.root) {
        ADD_FAILURE() << tab.qml.error.toStdString();
        return false;
    }
    tab.model = tab.qml.find<SessionAttachmentsCardModel>("session-attachments-model");
    tab.area = tab.qml.find<QQuickItem>("sessionNotesEditor");
    if (!tab.model || !tab.area || !QTest::qWaitFor([&] { return tab.model->loaded() && tab.model->canAdd(); })) return false;
    // An item gets active focus only inside the active window, so the window is activated before
    // the editor is focused.
    tab.qml.window->requestActivate();
    tab.area->forceActiveFocus();
    return QTest::qWaitFor([&] { return tab.area->hasActiveFocus(); });
}

}  // namespace

// Takes one file through its whole life: picked up by the card, read by the queue, shown in the
// row, then removed from list and disk. The refused type is tried in between, so its toast is the
// second one.
TEST(SessionAttachmentsCardQml, AnAddedFileIsListedReadRemovedAndARefusedOneSaysWhy) {
    CardFixture f;
    QmlWarningCollector warnings;
    LoadedQml qml = loadQml("SessionAttachmentsCard { sessionId: \"s1\"; openRequest: 1; width: 600 }");
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    auto *model = qml.find<SessionAttachmentsCardModel>("session-attachments-model");
    ASSERT_TRUE(model);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->loaded(); }));
    EXPECT_TRUE(qml.root->property("visible").toBool());  // empty, but files may be added
    EXPECT_TRUE(model->canAdd());

    ASSERT_TRUE(model->addPastedFiles({f.file("plan.pdf").toLocalFile()}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->adding(); }));
    // Runs the indexing to its end, so that the following waits are just for the model and the row
    // to catch up with the store.
    runTask(f.queue->drain());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rows().size() == 1 && model->indexingCount() == 0; }));
    const QString id = model->rows().first().toMap().value("id").toString();
    // The text is polled since it is read from the QML row, which follows the model. One opened
    // unit gives the singular "1 page".
    ASSERT_TRUE(QTest::qWaitFor([&] { return detailOf(qml, id) == "PDF · 1 page · Ready"; })) << detailOf(qml, id).toStdString();
    EXPECT_EQ(f.toasts, QStringList{"Added to Notes"});

    // The card takes the paste, hence true, although the file is then refused. The refusal comes
    // later as a toast, and the name's type decides, as the bytes begin like those of plan.pdf.
    ASSERT_TRUE(model->addPastedFiles({f.file("notes.tiff").toLocalFile()}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.toasts.size() == 2; }));
    EXPECT_EQ(f.toasts.last(), "Rozi can't use this type of file as context.");

    model->remove(id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rows().isEmpty(); }));
    // The App's own copy lies under the user's id and is named after the attachment, not after the
    // picked file.
    EXPECT_FALSE(QFile::exists(f.root() + "/u1/" + id + ".pdf"));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
}

// A photo read here: its recognised text opens behind "Show text" and stays open while the rows
// are replaced on every store change (ten files read one after another while the card lays them
// out, each laid out below the one before); while the session is live on another device the row
// says whether its text reached the account, and the recap strip offers the text too.
TEST(SessionAttachmentsCardQml, APhotosTextStaysOpenWhileTheRowsAreReplacedAndSaysWhetherItSynced) {
    CardFixture f;
    QmlWarningCollector warnings;
    ContextAttachment photo = f.db.attachment("shot");
    photo.mimeType = QStringLiteral("image/png");
    photo.displayName = QStringLiteral("shot.png");
    // Relative to the attachments root; the image is written to the matching place below.
    photo.localPath = QStringLiteral("u1/shot.png");
    ASSERT_TRUE(QDir().mkpath(f.root() + "/u1"));
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    ASSERT_TRUE(image.save(f.root() + "/u1/shot.png"));
    // Goes straight into the store, past the service and the queue, so the test controls exactly
    // when the photo and its text are there.
    ASSERT_EQ(runTask(f.db.store->insertNew(photo)), AttachmentInsertResult::inserted);
    // Marks the photo as read with text that starts with "Whiteboard"; the panel of the strip is
    // searched for this text at the end.
    f.db.extract("shot", {1}, "Whiteboard");

    // The order matters: the not-live round ends after the delivery check, and the live round then
    // adds ten files to the same store. The other way round the wait for exactly one row would
    // fail.
    for (const bool liveElsewhere : {false, true}) {
        SCOPED_TRACE(liveElsewhere ? "live on another device" : "not live");
        LoadedQml qml = loadQml(QStringLiteral("SessionAttachmentsCard { sessionId: \"s1\"; openRequest: 1; width: 600;"
                                               " maxListHeight: 4000; notLiveHere: true; isLive: %1 }")
                                    .arg(liveElsewhere ? "true" : "false"));
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        auto *model = qml.find<SessionAttachmentsCardModel>("session-attachments-model");
        ASSERT_TRUE(model);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->loaded() && model->rows().size() == 1; }));
        QQuickItem *content = qml.window->contentItem();
        QQuickItem *delivery = findItem(content, "attachment-delivery-shot");
        ASSERT_TRUE(delivery);
        // The text is the same in both rounds; being live elsewhere decides just whether it is
        // visible.
        EXPECT_EQ(delivery->isVisible(), liveElsewhere);
        EXPECT_EQ(delivery->property("text").toString(), "Text waiting to sync");
        if (!liveElsewhere) continue;

        QQuickItem *toggle = findItem(content, "attachment-toggle-text-shot");
        ASSERT_TRUE(toggle);
        ASSERT_TRUE(QTest::qWaitFor([&] { return toggle->isVisible() && toggle->width() > 0; }));
        EXPECT_FALSE(findItem(content, "attachment-extracted-text-shot")->isVisible());
        // Emits the button's signal directly, so this step does not depend on where the toggle
        // lies in the window.
        ASSERT_TRUE(QMetaObject::invokeMethod(toggle, "clicked"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return findItem(content, "attachment-extracted-text-shot")->isVisible(); }));

        QStringList ids;
        for (int i = 0; i < 10; ++i) {
            // Each file gets a later time than the one before, which gives the newest-first order
            // of the list a definite answer.
            ++f.db.clock;
            const QString id = QStringLiteral("f%1").arg(i);
            // The content hash differs per file, otherwise the store could take the later ones for
            // duplicates.
            ASSERT_EQ(runTask(f.db.store->insertNew(f.db.attachment(id, "s1", AttachmentParentKind::session, "sha" + id))),
                      AttachmentInsertResult::inserted);
            f.db.extract(id, {1});
            ids.prepend(id);  // newest first
            // Lets the card lay itself out between two inserts, so rows are replaced in the middle
            // of a layout and not in one go at the end.
            QCoreApplication::processEvents();
        }
        // The photo was stored before the clock moved on, so it is expected as the last row.
        ids << QStringLiteral("shot");
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->rows().size() == 11; }));
        QTest::qWait(50);
        // Looked up again instead of reusing an earlier pointer, because the rows, and the panel
        // in them, may have been replaced since.
        QQuickItem *panel = findItem(content, "attachment-extracted-text-shot");
        ASSERT_TRUE(panel);
        EXPECT_TRUE(panel->isVisible()) << "the photo's text closed when the rows were replaced";
        // Starts below zero so that a first row at position 0 passes.
        qreal below = -1;
        // Walks down the rows in their expected order. Each top must be at or below the bottom of
        // the row before: after a row at 0 with height 50 the next may start at 50 but not at 49.
        // This catches overlaps as well as a wrong order.
        for (const QString &id : ids) {
            QQuickItem *row = findItem(content, (id == "shot" ? "attachment-header-" : "attachment-file-row-") + id);
            ASSERT_TRUE(row) << id.toStdString();
            const qreal top = row->mapToScene(QPointF(0, 0)).y();
            EXPECT_GE(top, below) << id.toStdString() << " overlaps the row above it";
            // The card is 600 wide, so a row that kept a width from before its layout shows up
            // here.
            EXPECT_GT(row->width(), 500) << id.toStdString();
            below = top + row->height();
        }
        // The text is read only: the strip under the recap offers it as well.
        LoadedQml strip = loadQml("SessionAttachmentsRecapStrip { sessionId: \"s1\"; width: 600 }");
        ASSERT_TRUE(strip.root) << strip.error.toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return strip.root->property("visible").toBool(); }));
        // Searches start at the strip's own item, because the card, still loaded, contains items
        // with the same names.
        auto *stripItem = qobject_cast<QQuickItem *>(strip.root.get());
        QQuickItem *stripToggle = findItem(stripItem, "attachment-toggle-text-shot");
        ASSERT_TRUE(stripToggle);
        EXPECT_TRUE(stripToggle->isVisible());
        // The photo's text is still unsynced, yet the delivery line belongs to the card and stays
        // hidden in the strip.
        EXPECT_FALSE(findItem(stripItem, "attachment-delivery-shot")->isVisible());
        auto *stripModel = strip.find<SessionAttachmentsCardModel>("attachments-recap-model");
        ASSERT_TRUE(stripModel);
        // The strip has a model of its own, so its panel has to be opened separately from the one
        // in the card.
        stripModel->toggleText(QStringLiteral("shot"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return findItem(stripItem, "attachment-extracted-text-shot")->isVisible(); }));
        QQuickItem *shown = nullptr;
        // The panel contains several items. The exact text picks the one that displays the
        // content, whose document is examined next.
        for (QQuickItem *item : findItem(stripItem, "attachment-extracted-text-shot")->findChildren<QQuickItem *>())
            if (item->property("text").toString() == "Whiteboard unit0 0") shown = item;
        ASSERT_TRUE(shown) << "the panel does not show the photo's text";
        // Read at 1.4 times the font's line height.
        auto *document = shown->property("textDocument").value<QQuickTextDocument *>();
        ASSERT_TRUE(document && document->textDocument());
        const QTextBlockFormat format = document->textDocument()->begin().blockFormat();
        EXPECT_EQ(format.lineHeightType(), int(QTextBlockFormat::ProportionalHeight));
        // With proportional height the value is a percentage, so 140 means 1.4 times the normal
        // line height.
        EXPECT_EQ(format.lineHeight(), 140);
        EXPECT_TRUE(findItem(stripItem, "attachment-row-shot"));
    }
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
}

// The rows are replaced on every store change; each time, the freed rows are deleted at once and
// the card is laid out again at another width, so a layout still holding a replaced row reads it
// after it was freed (the process crashes). The recap strip the same.
TEST(SessionAttachmentsCardQml, RowsReplacedAndFreedWhileTheListIsLaidOutAgainAreNeverRead) {
    CardFixture f;
    QmlWarningCollector warnings;
    // Both elements run over the same store. The card starts with no rows and adds 12; the strip
    // then starts with those 12 and adds 12 more.
    for (const char *element : {"SessionAttachmentsCard { sessionId: \"s1\"; openRequest: 1; width: 600; maxListHeight: 4000 }",
                                "SessionAttachmentsRecapStrip { sessionId: \"s1\"; width: 600 }"}) {
        SCOPED_TRACE(element);
        LoadedQml qml = loadQml(element);
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        // Found by type, as the models in the card and in the strip have different object names.
        auto *model = qml.root->findChild<SessionAttachmentsCardModel *>();
        ASSERT_TRUE(model);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->loaded(); }));
        auto *item = qobject_cast<QQuickItem *>(qml.root.get());
        // Serves as the starting count and as the prefix of the new ids: "0-0" to "0-11" in the
        // first round, "12-0" to "12-11" in the second, so no id is used twice.
        const qsizetype before = model->rows().size();
        // The strip or card item is the context of the connection, so the handler is dropped
        // together with the item whose width it changes.
        QObject::connect(model, &SessionAttachmentsCardModel::rowsChanged, item, [item] {
            // Deletes objects that are waiting for deletion right now, inside the change signal,
            // rather than when control is back in the event loop. This is the earliest moment at
            // which a replaced row can be gone.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Each call changes the width for certain, 600 to 520 and then back to 600, so each
            // deletion is followed by a new layout and the element ends up as wide as before.
            item->setWidth(item->width() == 600 ? 520 : 600);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            item->setWidth(item->width() == 600 ? 520 : 600);
        });
        for (int i = 0; i < 12; ++i) {
            ++f.db.clock;
            const QString id = QStringLiteral("%1-%2").arg(before).arg(i);
            ASSERT_EQ(runTask(f.db.store->insertNew(f.db.attachment(id, "s1", AttachmentParentKind::session, "sha" + id))),
                      AttachmentInsertResult::inserted);
            f.db.extract(id, {1});
            // Waits for this very row before inserting the next, so the inserts are not merged
            // into a single replacement.
            ASSERT_TRUE(QTest::qWaitFor([&] { return model->rows().size() == before + i + 1; })) << i;
        }
        QTest::qWait(50);
        EXPECT_TRUE(findItem(qml.window->contentItem(), QStringLiteral("attachment-file-row-%1-11").arg(before)));
    }
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
}

TEST(SessionAttachmentsCardQml, ASessionWithoutACloudIdShowsNoCard) {
    CardFixture f;
    QmlWarningCollector warnings;
    LoadedQml qml = loadQml("SessionAttachmentsCard { sessionId: \"\" }");
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    // There is no event to wait for when nothing should appear, so the test gives the element a
    // moment and then looks.
    QTest::qWait(50);
    EXPECT_FALSE(qml.root->property("visible").toBool());
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
}

// The strip under the recap lists only the files that have been read, read only, and disappears
// while none has; "Manage in Notes" runs the screen's action.
TEST(SessionAttachmentsRecapStripQml, ListsOnlyReadFilesWithoutActionsAndHandsManageToTheScreen) {
    // One file waits and one has been read. The strip shows the second alone, offers neither
    // removal nor retry, and refuses a removal requested directly from its model.
    CardFixture f;
    QmlWarningCollector warnings;
    // Inserted without being extracted, so it stays unread for the whole test.
    ASSERT_EQ(runTask(f.db.store->insertNew(f.db.attachment("waiting"))), AttachmentInsertResult::inserted);

    // The counter lives in the loaded element itself, which lets the test see how often the action
    // ran.
    LoadedQml qml = loadQml("SessionAttachmentsRecapStrip { sessionId: \"s1\"; width: 600;"
                            " property int manageCalls: 0; manageInNotes: () => manageCalls++ }");
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    auto *model = qml.find<SessionAttachmentsCardModel>("attachments-recap-model");
    ASSERT_TRUE(model);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->loaded(); }));
    EXPECT_FALSE(qml.root->property("visible").toBool());  // nothing read yet
    EXPECT_FALSE(model->canAdd());

    // A read file joins (the store's change reloads the strip); the one still waiting stays out.
    ++f.db.clock;
    ASSERT_EQ(runTask(f.db.store->insertNew(f.db.attachment("done", "s1", AttachmentParentKind::session, "cd34"))), AttachmentInsertResult::inserted);
    f.db.extract("done", {1});
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rows().size() == 1; }));
    // The model had one row a moment ago; looking again after a pause would reveal the waiting
    // file arriving late.
    QTest::qWait(50);
    ASSERT_EQ(model->rows().size(), 1);
    const QVariantMap row = model->rows().first().toMap();
    EXPECT_EQ(row.value("name").toString(), "done.txt");
    EXPECT_FALSE(row.value("canRemove").toBool());
    EXPECT_FALSE(row.value("canRetry").toBool());
    ASSERT_TRUE(QTest::qWaitFor([&] { return qml.root->property("visible").toBool(); }));
    auto *strip = qobject_cast<QQuickItem *>(qml.root.get());
    EXPECT_TRUE(findItem(strip, "attachment-file-row-done"));
    EXPECT_FALSE(findItem(strip, "attachment-file-row-waiting"));
    // The button exists in the row but must be hidden, so it is first found and then checked for
    // visibility.
    QQuickItem *remove = findItem(strip, "attachment-remove-done");
    ASSERT_TRUE(remove);
    EXPECT_FALSE(remove->isVisible());

    QQuickItem *manage = qml.find<QQuickItem>("attachments-manage-in-notes");
    ASSERT_TRUE(manage);
    // A click at the centre hits the button only once it has been laid out, hence the wait for a
    // width above zero.
    ASSERT_TRUE(QTest::qWaitFor([&] { return manage->isVisible() && manage->width() > 0; }));
    QTest::mouseClick(qml.window.get(), Qt::LeftButton, {}, manage->mapToScene(QPointF(manage->width() / 2, manage->height() / 2)).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return qml.root->property("manageCalls").toInt() == 1; }));
    // Nothing is removed from under the recap, even when asked.
    model->remove(QStringLiteral("done"));
    // Leaves time for a removal to happen, so that the two rows still found in the store prove
    // that it was refused.
    QTest::qWait(100);
    EXPECT_EQ(runTask(f.db.store->forParent("u1", AttachmentParentKind::session, "s1")).size(), 2);

    // The same strip in the dark theme.
    ComponentTheme::instance()->setDark(true);
    LoadedQml dark = loadQml("SessionAttachmentsRecapStrip { sessionId: \"s1\"; width: 300; manageInNotes: () => {} }");
    ASSERT_TRUE(dark.root) << dark.error.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return dark.root->property("visible").toBool(); }));
    // The theme is shared by the whole process, so it is set back for the tests that follow.
    ComponentTheme::instance()->setDark(false);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
}

TEST(SessionAttachmentsRecapStripQml, ASessionWithoutACloudIdOrFilesShowsNoStrip) {
    CardFixture f;
    QmlWarningCollector warnings;
    // Two different reasons to stay hidden: the first has no session at all, the second is a
    // stored session without files.
    for (const char *id : {"", "s1"}) {
        LoadedQml qml = loadQml(QStringLiteral("SessionAttachmentsRecapStrip { sessionId: \"%1\" }").arg(id));
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QTest::qWait(50);
        EXPECT_FALSE(qml.root->property("visible").toBool()) << id;
        EXPECT_FALSE(qml.find<QQuickItem>("attachments-manage-in-notes")->isVisible()) << id;
    }
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
}

// Pasting into the notes tab: two copied files become two files of the session and leave two
// reference lines one below the other where the caret was; a copied https link, a relative or a
// missing path adds nothing and the text pastes as usual.
TEST(SessionNotesTabPaste, TwoPastedFilesLeaveTwoReferenceLinesAndALinkPastesAsText) {
    CardFixture f;
    QmlWarningCollector warnings;
    NotesTab tab;
    ASSERT_TRUE(openFocusedNotesTab(tab, "s1"));
    LoadedQml &qml = tab.qml;
    SessionAttachmentsCardModel *model = tab.model;
    QQuickItem *area = tab.area;
    auto text = [&] { return tab.notesText(); };
    // The clipboard takes ownership of the data object, so the caller creates one per paste and
    // does not delete it.
    auto paste = [&](QMimeData *data) {
        QGuiApplication::clipboard()->setMimeData(data);
        QTest::keySequence(qml.window.get(), QKeySequence::Paste);
    };

    // Position 6 is the end of "Agenda", so the first reference line has to start on a new line.
    area->setProperty("cursorPosition", 6);
    auto *files = new QMimeData;
    // Two files that exist, a relative path and a path with no file behind it. The last two are
    // passed over without spoiling the paste of the others.
    files->setUrls({f.file("plan.pdf"), f.file("budget.pdf"), QUrl::fromLocalFile("relative/x.pdf"),
                    QUrl::fromLocalFile(f.dir.filePath("missing.pdf"))});
    paste(files);
    ASSERT_TRUE(QTest::qWaitFor([&] { return text().count(QStringLiteral("📎")) == 2; })) << text().toStdString();
    // The exact text fixes three things: a break after "Agenda", the files in the order they were
    // copied, and a break after the last line.
    EXPECT_EQ(text(), QStringLiteral("Agenda\n📎 plan.pdf\n📎 budget.pdf\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rows().size() == 2; }));
    // Both files came with one paste, so they share one summary.
    EXPECT_EQ(f.toasts.size(), 1);

    area->setProperty("cursorPosition", text().size());
    auto *link = new QMimeData;
    // The clipboard offers a web link as text and also the URL of an existing local file. The text
    // wins, so the file must not be added.
    link->setText(QStringLiteral("https://example.com/plan.pdf"));
    link->setUrls({f.file("other.pdf")});
    paste(link);
    ASSERT_TRUE(QTest::qWaitFor([&] { return text().endsWith(QStringLiteral("https://example.com/plan.pdf")); })) << text().toStdString();
    // An add that was wrongly started would need a moment to show, so the counts are checked after
    // a pause.
    QTest::qWait(50);
    EXPECT_EQ(text().count(QStringLiteral("📎")), 2);
    EXPECT_EQ(model->rows().size(), 2);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
}

// A file copied and pasted while the paste before it still runs is added too: its path is not
// pasted into the notes as text (a file manager's copy also carries the path as text).
TEST(SessionNotesTabPaste, AFilePastedWhileAnotherPasteRunsIsAddedAndNotPastedAsText) {
    CardFixture f;
    QmlWarningCollector warnings;
    NotesTab tab;
    ASSERT_TRUE(openFocusedNotesTab(tab, "s1"));
    LoadedQml &qml = tab.qml;
    SessionAttachmentsCardModel *model = tab.model;
    QQuickItem *area = tab.area;
    auto text = [&] { return tab.notesText(); };
    area->setProperty("cursorPosition", 6);
    // The second paste follows at once, while the first is still adding its file. The loop does
    // not wait in between on purpose, as that would remove the case being tested.
    for (const char *name : {"plan.pdf", "budget.pdf"}) {
        auto *copied = new QMimeData;
        const QUrl url = f.file(QString::fromLatin1(name));
        copied->setUrls({url});
        // With the path on the clipboard as text too, a paste that fell back to text would put it
        // into the notes, where the check below looks for the temporary folder's path.
        copied->setText(url.toLocalFile());
        QGuiApplication::clipboard()->setMimeData(copied);
        QTest::keySequence(qml.window.get(), QKeySequence::Paste);  // the first paste has not ended yet
    }
    // Waits for the files first and for the reference lines next, since the lines may follow the
    // rows with a delay.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rows().size() == 2 && !model->adding(); })) << text().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return text().count(QStringLiteral("📎")) == 2; })) << text().toStdString();
    EXPECT_FALSE(text().contains(f.dir.path())) << text().toStdString();
    // Each line is checked on its own, so the test does not fix the order in which the two
    // overlapping pastes write.
    EXPECT_TRUE(text().contains(QStringLiteral("📎 plan.pdf\n")) && text().contains(QStringLiteral("📎 budget.pdf\n"))) << text().toStdString();
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
}

TEST(SessionNotesTabPaste, APastedImageBecomesTheSessionsPhotoAndPastesNoText) {
    CardFixture f;
    QmlWarningCollector warnings;
    NotesTab tab;
    ASSERT_TRUE(openFocusedNotesTab(tab, "s1"));
    LoadedQml &qml = tab.qml;
    SessionAttachmentsCardModel *model = tab.model;
    QQuickItem *area = tab.area;
    auto text = [&] { return tab.notesText(); };
    area->setProperty("cursorPosition", 6);
    QImage shot(8, 8, QImage::Format_RGB32);
    shot.fill(Qt::darkCyan);
    // The clipboard carries an image and a text. The image has to win, and the text must not turn
    // up in the notes.
    auto *data = new QMimeData;
    data->setImageData(shot);
    data->setText(QStringLiteral("alt text of the image"));
    QGuiApplication::clipboard()->setMimeData(data);
    QTest::keySequence(qml.window.get(), QKeySequence::Paste);

    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rows().size() == 1; }));
    const QVariantMap row = model->rows().first().toMap();
    EXPECT_TRUE(row.value("isPhoto").toBool());
    // A clipboard image has no file name, so the row gets a generated one; the test fixes just its
    // beginning.
    EXPECT_TRUE(row.value("name").toString().startsWith(QStringLiteral("Screenshot "))) << row.value("name").toString().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return text().contains(QStringLiteral("📎")); })) << text().toStdString();
    EXPECT_FALSE(text().contains(QStringLiteral("alt text")));
    EXPECT_EQ(f.toasts, QStringList{QStringLiteral("Added to Notes")});
    // The staged paste is gone once the photo is the App's own copy.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->adding(); }));
    EXPECT_TRUE(QDir(f.root() + "/.staging").entryList(QDir::Files).isEmpty());

    // The same image again: nothing new, and the summary says why.
    QGuiApplication::clipboard()->setMimeData([&] {
        // A new data object with the same pixels is needed because the clipboard owns the first
        // one.
        auto *again = new QMimeData;
        again->setImageData(shot);
        return again;
    }());
    QTest::keySequence(qml.window.get(), QKeySequence::Paste);
    // The second toast marks the end of the repeated paste; only then does the unchanged row count
    // mean anything.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.toasts.size() == 2; }));
    EXPECT_EQ(f.toasts.last(), QStringLiteral("This photo is already in this session."));
    EXPECT_EQ(model->rows().size(), 1);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
}

// Files picked through the files card's add button: a click on it leaves the focus in the notes
// editor, and each added file leaves its reference line at the caret; when the editor did not have
// the focus as the button was clicked, the files are added and the notes stay as they were.
TEST(SessionNotesTabAddButton, PickedFilesLeaveReferenceLinesOnlyWhenTheEditorHadTheFocus) {
    struct Case {
        const char *name;
        bool editorFocused;
        QString notes;
    };
    // The two cases differ in the focus alone. Files are added in both, and the reference line is
    // what depends on the editor.
    const Case cases[] = {{"editor focused", true, QStringLiteral("Agenda\n📎 plan.pdf\n")}, {"editor not focused", false, QStringLiteral("Agenda")}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture per case, so the second add is not treated as a repeat of the first.
        CardFixture f;
        QmlWarningCollector warnings;
        LoadedQml qml = loadQml(
            "SessionNotesTab { width: 700; height: 500; cloudId: \"s1\"; ownerId: \"u1\";"
            " session: ({ id: 1, firestore_id: \"s1\", userId: \"u1\", session_notes: \"Agenda\" }) }");
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        auto *model = qml.find<SessionAttachmentsCardModel>("session-attachments-model");
        auto *area = qml.find<QQuickItem>("sessionNotesEditor");
        auto *card = qml.find<QQuickItem>("sessionFilesCard");
        ASSERT_TRUE(model && area && card);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->loaded() && model->canAdd(); }));
        qml.window->requestActivate();
        // In the other case the editor is left without focus; nothing else is focused in its
        // place.
        if (c.editorFocused) {
            area->forceActiveFocus();
            ASSERT_TRUE(QTest::qWaitFor([&] { return area->hasActiveFocus(); }));
        }
        // Set in both cases, so an unfocused editor has a valid caret too and still must not
        // receive a line.
        area->setProperty("cursorPosition", 6);
        QQuickItem *add = findItem(qml.window->contentItem(), "session-files-add");
        ASSERT_TRUE(add);
        ASSERT_TRUE(QTest::qWaitFor([&] { return add->isVisible(); }));
        auto *button = findItem(qml.window->contentItem(), "session-files-add-button");
        ASSERT_TRUE(button);
        // The model belongs to the button inside the card and is reached through its property; the
        // test answers the picker on this object.
        auto *buttonModel = qvariant_cast<AddPhotoButtonModel *>(button->property("buttonModel"));
        ASSERT_TRUE(buttonModel);
        bool asked = false;
        // Takes the place of the user seeing the file dialog: it records that the button has asked
        // for files.
        QObject::connect(buttonModel, &AddPhotoButtonModel::pickRequested, [&asked] { asked = true; });
        // A real click is used, not a signal, because a click could take the focus away from the
        // editor and this is what the test guards.
        QTest::mouseClick(qml.window.get(), Qt::LeftButton, {}, add->mapToScene(QPointF(add->width() / 2, add->height() / 2)).toPoint());
        // What the picker hands over once the user chose a file (after the session's admission).
        ASSERT_TRUE(QTest::qWaitFor([&] { return asked; }));
        buttonModel->picked({f.file("plan.pdf")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->rows().size() == 1 && !buttonModel->busy(); }));
        // Lets a reference line that is still on its way arrive before the notes are read.
        QTest::qWait(20);
        QString plain;
        QMetaObject::invokeMethod(area, "getText", Q_RETURN_ARG(QString, plain), Q_ARG(int, 0), Q_ARG(int, 1000));
        EXPECT_EQ(plain.replace(QChar(0x2029), QLatin1Char('\n')), c.notes);
        EXPECT_EQ(f.toasts, QStringList{"Added to Notes"});
        // The click may have opened the real dialog. It is closed here while the element is still
        // alive.
        if (QObject *picker = qml.find<QObject>("add-photo-picker")) QMetaObject::invokeMethod(picker, "close");
        EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
    }
}

namespace {

// Saves a tiny image of one colour. Different colours give different files, so several of them can
// be added to one session without counting as duplicates.
QUrl writeImage(const QTemporaryDir &dir, const QString &name, QColor colour) {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(colour);
    image.save(dir.filePath(name), "PNG");
    return QUrl::fromLocalFile(dir.filePath(name));
}

// Starts an add on the button and answers its picker with `urls`; false when no picker was asked for.
bool addPicked(AddPhotoButtonModel &button, const QList<QUrl> &urls) {
    bool asked = false;
    const auto connection = QObject::connect(&button, &AddPhotoButtonModel::pickRequested, [&asked] { asked = true; });
    button.add();
    // The request does not come from within add() but later, once the session has been admitted,
    // so the event loop has to turn.
    const bool ok = QTest::qWaitFor([&] { return asked; });
    // The lambda refers to the local `asked`. Were it still connected, the next add on the same
    // button would write to a variable that no longer exists.
    QObject::disconnect(connection);
    if (ok) button.picked(urls);
    return ok;
}

}  // namespace

// One add takes in at most 10 photos, one after another, and says so; a cancelled picker and an
// add overtaken by another session end without a toast and leave the button idle.
TEST(AddPhotoButton, TakesInTenOfTwelvePickedPhotosAndAStaleOrCancelledAddSaysNothing) {
    // Runs three adds on one button: twelve photos and a file of another type, an empty choice,
    // and an answer that arrives after the session changed. The store must hold ten photos after
    // the first and still ten at the end.
    CardFixture f;
    AddPhotoButtonModel button;
    button.setSessionId("s1");
    button.setOwnerUid("u1");
    QStringList added;
    QObject::connect(&button, &AddPhotoButtonModel::itemAdded, [&added](const QString &name) { added << name; });
    QList<QUrl> twelve;
    // Steps of 30 in hue give twelve distinct colours from 0 to 330, so no photo is skipped as a
    // duplicate.
    for (int i = 0; i < 12; ++i) twelve << writeImage(f.dir, QStringLiteral("p%1.png").arg(i), QColor::fromHsv(i * 30, 200, 200));
    twelve << f.file("notes.tiff");  // not an image the photo button takes: left out

    ASSERT_TRUE(addPicked(button, twelve));
    // The button is busy from the moment the choice is handed over until the last photo has been
    // taken in.
    EXPECT_TRUE(button.busy());
    EXPECT_FALSE(button.pasteImage());  // busy: a paste shortcut pastes text
    // The photos are taken in one after another, so this wait is given 20 seconds instead of the
    // default five.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !button.busy(); }, 20000));
    EXPECT_EQ(added.size(), 10);
    // The first ten in picking order are taken, p0.png to p9.png; p10.png and p11.png fall to the
    // limit.
    EXPECT_EQ(added.first(), "p0.png");
    // One summary for the whole add: the kind is a warning because something was left out, the
    // title counts the photos taken, and the description names the limit.
    EXPECT_EQ(f.addToasts, QStringList{QString("%1|10 added to Notes|You can add up to 10 photos at a time.").arg(int(AddToSessionToast::warning))});
    const QList<ContextAttachment> rows = runTask(f.db.store->forParent("u1", AttachmentParentKind::session, "s1"));
    EXPECT_EQ(rows.size(), 10);

    f.addToasts.clear();
    // An empty list is how the picker reports that the user cancelled.
    ASSERT_TRUE(addPicked(button, {}));  // cancelled
    ASSERT_TRUE(QTest::qWaitFor([&] { return !button.busy(); }));

    bool asked = false;
    QObject::connect(&button, &AddPhotoButtonModel::pickRequested, [&asked] { asked = true; });
    // addPicked() cannot be used here, because the session has to change between the request for
    // files and the answer.
    button.add();
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked; }));
    button.setSessionId("s2");  // the host now shows another session
    // The answer belongs to the add for "s1". Since the button now shows "s2", the add ends
    // silently and the image is stored in neither session's name.
    button.picked({writeImage(f.dir, "late.png", Qt::red)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !button.busy(); }));
    EXPECT_TRUE(f.addToasts.isEmpty()) << f.addToasts.join("\n").toStdString();
    EXPECT_EQ(runTask(f.db.store->forParent("u1", AttachmentParentKind::session, "s1")).size(), 10);
}

// In a paste region the paste shortcut of a text field adds a clipboard image as the session's
// photo and pastes no text; with text on the clipboard, or with the button inactive, it pastes text.
TEST(AddPhotoButton, ThePasteShortcutInAPasteRegionAddsAnImageAndElsePastesText) {
    CardFixture f;
    QmlWarningCollector warnings;
    // The field hands each key press to the region, which decides between adding a photo and
    // letting the field paste. The add button inside the region is the one that takes the image.
    LoadedQml qml = loadQml(
        "PhotoPasteRegion { id: region; width: 400; height: 100\n"
        "  TextArea { objectName: \"field\"; width: 300; height: 60; Keys.onPressed: event => region.keyPressed(event) }\n"
        "  AddPhotoButton { objectName: \"add\"; x: 320; sessionId: \"s1\"; ownerUid: \"u1\" } }");
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    auto *field = qml.find<QQuickItem>("field");
    auto *button = qml.find<AddPhotoButtonModel>("add-model");
    ASSERT_TRUE(field && button);
    qml.window->requestActivate();
    field->forceActiveFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasActiveFocus(); }));

    // Text alone on the clipboard: the field pastes it as usual and the button does not start an
    // add.
    QGuiApplication::clipboard()->setText(QStringLiteral("https://example.com/a"));
    QTest::keySequence(qml.window.get(), QKeySequence::Paste);
    EXPECT_EQ(field->property("text").toString(), "https://example.com/a");
    EXPECT_FALSE(button->busy());

    QImage shot(8, 8, QImage::Format_RGB32);
    shot.fill(Qt::darkCyan);
    auto *data = new QMimeData;
    data->setImageData(shot);
    data->setText(QStringLiteral("alt text"));
    QGuiApplication::clipboard()->setMimeData(data);
    QTest::keySequence(qml.window.get(), QKeySequence::Paste);
    // The button is also idle before the add begins, so the toast is needed as proof that it has
    // run and ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !button->busy() && !f.toasts.isEmpty(); }));
    EXPECT_EQ(f.toasts, QStringList{"Added to Notes"});
    // Still the text of the first paste, so "alt text" was not inserted along with the photo.
    EXPECT_EQ(field->property("text").toString(), "https://example.com/a");
    const QList<ContextAttachment> rows = runTask(f.db.store->forParent("u1", AttachmentParentKind::session, "s1"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows.first().displayName.startsWith("Screenshot ")) << rows.first().displayName.toStdString();
    // The pasted image passes through the staging folder; nothing may be left there once the
    // session has its own copy.
    EXPECT_TRUE(QDir(f.root() + "/.staging").entryList(QDir::Files).isEmpty());

    // Inactive: the image stays on the clipboard and the text is pasted.
    button->setAllowed(false);
    QTest::keySequence(qml.window.get(), QKeySequence::Paste);
    // The same clipboard now gives its text, appended directly to the link because the caret stood
    // at its end.
    EXPECT_EQ(field->property("text").toString(), "https://example.com/aalt text");
    EXPECT_FALSE(button->busy());
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
}

// An empty owner means that the host does not know whose session it is; the control then has to
// find out from the store.
struct ControlCase {
    const char *name;
    const char *sessionId;
    const char *ownerUid;
    bool fence;
    bool available;
};

// The button beside a session: the owner's own session, stored here or not, shows it; another
// owner's session and a session deleted (fenced) here do not.
TEST(SessionPhotoControl, ShowsTheButtonOnlyForTheSignedInUsersOwnLiveRow) {
    // With an unknown owner the stored session is enough to show the button, while "cloud-only" is
    // not stored and shows none. With a named owner that is the signed-in user the session need
    // not be stored. A fence on the session outweighs the right owner.
    const ControlCase cases[] = {
        {"stored_here", "s1", "", false, true},
        {"stored_here_named_owner", "s1", "u1", false, true},
        {"missing_here_but_own", "cloud-only", "u1", false, true},
        {"missing_here_owner_unknown", "cloud-only", "", false, false},
        {"another_owner", "s1", "u2", false, false},
        {"deleted_here", "s1", "u1", true, false},
        {"no_session", "", "u1", false, false},
    };
    for (const ControlCase &c : cases) {
        SCOPED_TRACE(c.name);
        CardFixture f;
        // Done before the control is bound, so the control finds the session already deleted when
        // it looks it up.
        if (c.fence) runTask(f.db.store->fenceAndTombstoneParent("u1", AttachmentParentKind::session, c.sessionId));
        SessionPhotoControlModel control;
        control.setOwnerUid(c.ownerUid);
        control.setSessionId(c.sessionId);
        // Unavailable is also what a control could report before it has looked, so the answer
        // counts only after loading.
        ASSERT_TRUE(QTest::qWaitFor([&] { return control.loaded(); }));
        EXPECT_EQ(control.available(), c.available);
    }
}

// Walks through the order of precedence: the reason of a failed admission covers the sync hint, a
// ready admission uncovers it again, and without either the plain invitation is shown. Files mode
// replaces even the hint, which is still on at the end.
TEST(SessionPhotoControl, TheTooltipSaysWhyTheLastAddCouldNotGoOnUntilRebound) {
    CardFixture f;
    SessionPhotoControlModel control;
    control.setSessionId("s1");
    EXPECT_EQ(control.tooltip(), "Add a photo to this session");
    control.setSyncHint(true);
    EXPECT_EQ(control.tooltip(), "To use photo text on another device, turn on Cloud Sync on both devices.");
    control.admitted(int(SessionPhotoAdmission::offlineOrUnverified));
    EXPECT_EQ(control.tooltip(), "Couldn't verify this Session. Connect and try again.");
    control.admitted(int(SessionPhotoAdmission::ready));
    EXPECT_EQ(control.tooltip(), "To use photo text on another device, turn on Cloud Sync on both devices.");
    control.admitted(int(SessionPhotoAdmission::syncOffHereForPreparation));
    EXPECT_EQ(control.tooltip(), "Turn on Cloud Sync here and connect to prepare this Session. Then try again.");
    control.setSessionId("s2");  // rebound: the answer was about the other session
    EXPECT_EQ(control.tooltip(), "To use photo text on another device, turn on Cloud Sync on both devices.");
    control.setFilesMode(true);
    EXPECT_EQ(control.tooltip(), "Add files or photos");
}

struct ElementCase {
    const char *name;
    // May contain %1 for an image that exists and %2 for one that does not; both are filled in
    // when the element is loaded.
    const char *qml;
};

// The status element under a session's files, over an embedding service whose search model of
// 309,855,456 bytes is not on the device: it offers "Download (310 MB)", and once the download
// waits for a connection without a data limit, "Download now (310 MB)".
TEST(AttachmentEmbeddingStatusQml, OffersTheDownloadWithItsSizeAndDownloadNowWhileItWaits) {
    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath("prefs.json"));
    EmbeddingCatalogEntry entry;
    entry.url = "https://models.example/pinned/model.gguf";
    entry.sha256 = QString(64, QLatin1Char('a'));
    // The size is shown in decimal megabytes: 309,855,456 divided by 1,000,000 is 309.86, rounded
    // to 310.
    entry.sizeBytes = 309'855'456;
    EmbeddingNeighboursTwin::Script env = embeddingEnvironment(entry);
    auto runtime = std::make_shared<ScriptedEmbeddingRuntime>();
    env.connectionKinds = [] { return QStringList{"wifi"}; };  // metering unknown
    EmbeddingService service(std::move(env), embeddingPlatform(&prefs, dir.filePath("models"), [runtime] { return runtime; }));
    EmbeddingStatusTwin::Script status;
    status.embeddings = [&service] { return &service; };
    status.currentUid = [] { return QStringLiteral("u1"); };
    EmbeddingStatusModel::setSourcesForTesting(status);
    // Clears the class-wide sources even when a failed assertion leaves the test early. It is
    // declared after the service, so it runs before the service that the sources point to is
    // destroyed.
    struct Reset {
        ~Reset() { EmbeddingStatusModel::setSourcesForTesting(nullptr); }
    } reset;

    QmlWarningCollector warnings;
    LoadedQml qml = loadQml("AttachmentEmbeddingStatus { width: 400; parentKind: 1; parentId: \"s1\"; hasSearchableFiles: true }");
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    auto *button = qml.find<QQuickItem>("attachment-semantic-download");
    ASSERT_TRUE(button);
    EXPECT_TRUE(qml.root->property("visible").toBool());
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->property("text").toString(), "Download (310 MB)");
    // False because no download was carried out. The request is remembered, though, which is what
    // changes the button's text to "Download now".
    EXPECT_FALSE(runTask(service.downloadModelForDevice("u1")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return button->property("text").toString() == "Download now (310 MB)"; }))
        << button->property("text").toString().toStdString();
    EXPECT_TRUE(button->isVisible());
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
}

// Each element of the photos and drops loads in both themes without a QML warning, over the
// fixture's services (a photo view also over a file that is gone).
TEST(AttachmentElementsQml, EachLoadsInBothThemesWithoutWarnings) {
    const ElementCase cases[] = {
        {"AddPhotoButton", "AddPhotoButton { sessionId: \"s1\"; ownerUid: \"u1\" }"},
        {"AddPhotoButtonFilesCompact", "AddPhotoButton { sessionId: \"s1\"; filesMode: true; compact: true }"},
        {"SessionPhotoControl", "SessionPhotoControl { sessionId: \"s1\"; ownerUid: \"u1\"; syncHint: true }"},
        {"PhotoPasteRegion", "PhotoPasteRegion { width: 200; height: 50; TextField { width: 100 } AddPhotoButton { sessionId: \"s1\" } }"},
        {"AttachmentPhotoView", "AttachmentPhotoView { width: 300; path: \"%1\"; displayName: \"Board\" }"},
        {"AttachmentPhotoViewGone", "AttachmentPhotoView { width: 300; path: \"%2\"; displayName: \"Gone\" }"},
        {"AttachmentDropScope", "AttachmentDropScope { width: 300; height: 200; Text { text: \"Files\" } }"},
        {"AttachmentEmbeddingStatus", "AttachmentEmbeddingStatus { width: 300; parentKind: 1; parentId: \"s1\"; hasSearchableFiles: true }"},
    };
    // Each element is loaded in both themes with a fixture of its own, so nothing stored for one
    // element can influence the next.
    for (const bool dark : {false, true}) {
        for (const ElementCase &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (dark ? " dark" : " light"));
            CardFixture f;
            writeImage(f.dir, "board.png", Qt::darkGreen);
            // Set before loading, so the element is built in this theme rather than switched to
            // it.
            ComponentTheme::instance()->setDark(dark);
            QmlWarningCollector warnings;
            {
                // The element lives in this inner block and is destroyed at its end, so warnings
                // raised while it is torn down are counted too.
                QString text = QString::fromUtf8(c.qml);
                text.replace("%1", f.dir.filePath("board.png")).replace("%2", f.dir.filePath("gone.png"));
                LoadedQml qml = loadQml(text);
                ASSERT_TRUE(qml.root) << qml.error.toStdString();
                QTest::qWait(50);
            }
            EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
        }
    }
    // Puts the shared theme back to light for the tests that follow.
    ComponentTheme::instance()->setDark(false);
}

// The company contexts section while its list still has no width (the settings page sizing it):
// once widened, each card is its name, two preview lines and one file tile high, and the tile
// shows the whole file name.
TEST(CompanyContextsSectionQml, ACardLaidOutBeforeItHadAWidthTakesTheHeightOfItsContent) {
    CardFixture f;
    OrgContextStore::createTables(*f.db.db);
    PreferencesStore prefs(f.dir.filePath("preferences.json"));
    // Builds one text chunk in the shape the scripted call returns; the ordinal is its place
    // within the file.
    const auto chunk = [](qint64 ordinal, const char *text) {
        return firebase::Value(firebase::Map{{"ordinal", firebase::Value(ordinal)}, {"source", firebase::Value("text")},
                                             {"locator", firebase::Value("Page 1")}, {"text", firebase::Value(text)}});
    };
    // A file of two units, the second of them unread, with recognised text: the tile thus has more
    // to say than the name, and must still stay one tile high.
    const firebase::Map file{{"id", firebase::Value("f1")}, {"kind", firebase::Value("file")}, {"displayName", firebase::Value("handbook.pdf")},
                             {"mimeType", firebase::Value("application/pdf")}, {"revision", firebase::Value("r1")},
                             {"pageCount", firebase::Value(qint64(1))}, {"chunkCount", firebase::Value(qint64(1))},
                             {"unitCount", firebase::Value(qint64(2))}, {"unreadUnits", firebase::Value(firebase::Array{firebase::Value(qint64(2))})},
                             {"hasOcr", firebase::Value(true)}, {"updatedAtMs", firebase::Value(qint64(1767225600000))}};
    // The text is one sentence of 28 characters repeated 40 times, 1,120 characters in all. A card
    // that showed more than its preview lines would be far taller than the limit checked below.
    const firebase::Map context{{"id", firebase::Value("c1")}, {"name", firebase::Value("Company handbook")},
                                {"text", firebase::Value(QString("We work in two-week cycles. ").repeated(40))},
                                {"revision", firebase::Value(qint64(1))}, {"updatedBy", firebase::Value("admin")},
                                {"updatedAtMs", firebase::Value(qint64(1767225600000))}, {"files", firebase::Value(firebase::Array{firebase::Value(file)})}};
    CompanyContextTwin::Script e;
    e.store = [&f] { return f.db.store.get(); };
    e.database = [&f]() -> SQLite::Database & { return *f.db.db; };
    e.account = [] { return std::optional<OrgAccount>(OrgAccount{"u1", "org1"}); };
    e.identityUid = [] { return std::optional<QString>("u1"); };
    e.signedInUid = [] { return std::optional<QString>("u1"); };
    // Answers by name: the list call gives the one context, any other call gives a single chunk.
    // It refers to `context` and `chunk`, which are declared ahead of the service and so outlive
    // it.
    e.call = [&](QString name, firebase::Map) -> QCoro::Task<firebase::Map> {
        if (name == "teamListOrgContexts") co_return firebase::Map{{"contexts", firebase::Value(firebase::Array{firebase::Value(context)})}};
        co_return firebase::Map{{"chunks", firebase::Value(firebase::Array{chunk(0, "Meetings have an owner.")})}};
    };
    e.preferences = [&prefs] { return &prefs; };
    CompanyContextService service(std::move(e));
    // The context is loaded before the section exists, so the card is created while the width is
    // still 0.
    runTask(service.refresh());
    ASSERT_EQ(service.contexts().size(), 1);
    CompanyContextsSectionModel model(CompanyContextsSectionModel::Environment{&service});

    QmlWarningCollector warnings;
    // The section takes its width from an outer item that starts at 0, which lets the test widen
    // it later as a page would.
    LoadedQml qml = loadQml(QStringLiteral("Item { width: 0; property alias section: section\n"
                                           "  CompanyContextsSection { id: section; width: parent.width } }"));
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    QObject *section = qml.root->property("section").value<QObject *>();
    ASSERT_TRUE(section);
    ASSERT_TRUE(section->setProperty("model", QVariant::fromValue(&model)));
    ASSERT_TRUE(section->property("visible").toBool());
    // Gives the layout time to run at width 0. Widening at once would skip the state the test is
    // about.
    QTest::qWait(50);
    qobject_cast<QQuickItem *>(qml.root.get())->setWidth(700);
    QTest::qWait(100);
    // Delegates hang in the item tree only.
    const std::function<QQuickItem *(QQuickItem *, const QString &)> item = [&item](QQuickItem *at, const QString &name) -> QQuickItem * {
        // Depth-first search that returns the first item with the name. A null start is returned
        // as it is and so counts as not found.
        if (!at || at->objectName() == name) return at;
        for (QQuickItem *child : at->childItems())
            if (QQuickItem *found = item(child, name)) return found;
        return nullptr;
    };
    auto *card = item(qml.rootItem(), "company-context-row-c1");
    auto *tile = item(qml.rootItem(), "company-context-file-f1");
    ASSERT_TRUE(card && tile);
    // The bounds are loose on purpose: they allow for font differences but not for a height
    // computed when text wrapped at no width.
    EXPECT_LT(card->height(), 150) << "a name, two preview lines and one tile";
    EXPECT_LT(tile->height(), 60);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
}

// The company contexts are replaced on every refresh; each time, the freed cards are deleted at
// once and the section is laid out again at another width, so a layout still holding a replaced
// card would read it after it was freed (the process crashes).
TEST(CompanyContextsSectionQml, CardsReplacedAndFreedWhileTheSectionIsLaidOutAgainAreNeverRead) {
    CardFixture f;
    OrgContextStore::createTables(*f.db.db);
    PreferencesStore prefs(f.dir.filePath("preferences.json"));
    // The scripted call refers to this list, so appending to it and refreshing is how the service
    // gets one more context each round.
    firebase::Array contexts;
    CompanyContextTwin::Script e;
    e.store = [&f] { return f.db.store.get(); };
    e.database = [&f]() -> SQLite::Database & { return *f.db.db; };
    e.account = [] { return std::optional<OrgAccount>(OrgAccount{"u1", "org1"}); };
    e.identityUid = [] { return std::optional<QString>("u1"); };
    e.signedInUid = [] { return std::optional<QString>("u1"); };
    e.call = [&contexts](QString name, firebase::Map) -> QCoro::Task<firebase::Map> {
        if (name == "teamListOrgContexts") co_return firebase::Map{{"contexts", firebase::Value(contexts)}};
        co_return firebase::Map{{"chunks", firebase::Value(firebase::Array{})}};
    };
    e.preferences = [&prefs] { return &prefs; };
    CompanyContextService service(std::move(e));
    // Built before the section is loaded and handed to it as a property, so the test can connect
    // to the same model that the section shows.
    CompanyContextsSectionModel model(CompanyContextsSectionModel::Environment{&service});

    QmlWarningCollector warnings;
    LoadedQml qml = loadQml(QStringLiteral("CompanyContextsSection { width: 600 }"));
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    ASSERT_TRUE(qml.root->setProperty("model", QVariant::fromValue(&model)));
    QQuickItem *section = qml.rootItem();
    // Runs inside the change signal, with the section as context, so it is dropped when the
    // section goes.
    QObject::connect(&model, &CompanyContextsSectionModel::contextsChanged, section, [section] {
        // Old cards waiting for deletion are deleted here at once, with the section possibly still
        // holding on to them; the change of width then forces it to lay out what it holds.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        section->setWidth(section->width() == 600 ? 520 : 600);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        section->setWidth(section->width() == 600 ? 520 : 600);
    });
    for (qint64 i = 0; i < 12; ++i) {
        contexts.push_back(firebase::Value(firebase::Map{{"id", firebase::Value(QStringLiteral("c%1").arg(i))},
                                                      {"name", firebase::Value(QStringLiteral("Context %1").arg(i))},
                                                      {"text", firebase::Value("We work in two-week cycles.")},
                                                      {"revision", firebase::Value(i + 1)}, {"updatedBy", firebase::Value("admin")},
                                                      {"updatedAtMs", firebase::Value(qint64(1767225600000) + i)},
                                                      {"files", firebase::Value(firebase::Array{})}}));
        // Each refresh returns the whole list again, one context longer, so the cards already
        // shown are replaced along with the new one.
        runTask(service.refresh());
        ASSERT_EQ(model.contexts().size(), i + 1);
        // Lets the section finish with this list before the next one arrives, so twelve
        // replacements take place and not a single one.
        QCoreApplication::processEvents();
    }
    QTest::qWait(50);
    EXPECT_TRUE(section->isVisible());
    EXPECT_TRUE(findItem(section, "company-context-row-c11"));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
}

// The section as the settings page holds it: in a settings card's slot, inside the page's own
// layout, with none, one or several contexts there before it loads and more added later. Each
// time the cards are a list inside the section, and the section's last heading and the card's
// next row stand below them rather than over them.
TEST(CompanyContextsSectionQml, OnTheSettingsPageTheCardsTakeTheirHeightAndNothingIsDrawnOverThem) {
    // Covers the empty start, a single card and several cards. The empty start is run in one theme
    // only.
    const struct {
        int before;
        bool dark;
    } cases[] = {{0, false}, {1, false}, {1, true}, {3, false}, {3, true}};
    for (const auto &c : cases) {
        const int before = c.before;
        SCOPED_TRACE(std::to_string(before) + (c.dark ? " dark" : " light"));
        ComponentTheme::instance()->setDark(c.dark);
        CardFixture f;
        OrgContextStore::createTables(*f.db.db);
        PreferencesStore prefs(f.dir.filePath("preferences.json"));
        firebase::Array contexts;
        const auto add = [&contexts] {
            // Taken before the append, so the first context is c0 and the ids match the row names
            // built in `laidOut`.
            const qint64 i = contexts.size();
            contexts.push_back(firebase::Value(firebase::Map{{"id", firebase::Value(QStringLiteral("c%1").arg(i))},
                                                          {"name", firebase::Value(QStringLiteral("Context %1").arg(i))},
                                                          {"text", firebase::Value(QString("We work in two-week cycles. ").repeated(1 + 4 * (i % 2)))},
                                                          {"revision", firebase::Value(i + 1)}, {"updatedBy", firebase::Value("admin")},
                                                          {"updatedAtMs", firebase::Value(qint64(1767225600000) + i)},
                                                          {"files", firebase::Value(firebase::Array{})}}));
        };
        CompanyContextTwin::Script e;
        e.store = [&f] { return f.db.store.get(); };
        e.database = [&f]() -> SQLite::Database & { return *f.db.db; };
        e.account = [] { return std::optional<OrgAccount>(OrgAccount{"u1", "org1"}); };
        e.identityUid = [] { return std::optional<QString>("u1"); };
        e.signedInUid = [] { return std::optional<QString>("u1"); };
        e.call = [&contexts](QString name, firebase::Map) -> QCoro::Task<firebase::Map> {
            if (name == "teamListOrgContexts") co_return firebase::Map{{"contexts", firebase::Value(contexts)}};
            co_return firebase::Map{{"chunks", firebase::Value(firebase::Array{})}};
        };
        e.preferences = [&prefs] { return &prefs; };
        // The registry owns the service from here on, and the pointer stays valid until
        // removeAll() at the end of the round.
        CompanyContextService *service = registry().put(std::make_unique<CompanyContextService>(std::move(e)));
        attachments::install({.companyContexts = service});  // as start-up hands it over
        for (int i = 0; i < before; ++i) add();
        // Loads the contexts before the page, so the section finds them there when it is created.
        runTask(service->refresh());

        QmlWarningCollector warnings;
        // Imitates the page: one row below the section inside the same card and one item below the
        // card. If the section reports too small a height, one of them ends up over the cards.
        LoadedQml qml = loadQml(QStringLiteral("import QtQuick.Layouts\n"
                                               "ColumnLayout { width: 600; spacing: 24\n"
                                               "  SettingsSectionCard { objectName: \"card\"; Layout.fillWidth: true; title: \"Contexts\"\n"
                                               "    CompanyContextsSection { Layout.fillWidth: true }\n"
                                               "    Rectangle { objectName: \"next-row\"; Layout.fillWidth: true; implicitHeight: 40 } }\n"
                                               "  Rectangle { objectName: \"next-card\"; Layout.fillWidth: true; implicitHeight: 40 } }"),
                                {640, 1400});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        // Checks the state for a given number of contexts. The expected names are listed from top
        // to bottom, and an empty result means that they stand as expected; otherwise the text
        // describes the problem in the failure.
        const auto laidOut = [&](int count) {
            settleLayout(qml.window.get());
            QStringList rows;
            for (int i = 0; i < count; ++i) rows << QStringLiteral("company-context-row-c%1").arg(i);
            QQuickItem *card = findItem(qml.rootItem(), "card");
            // Without company contexts the section takes no room.
            const QStringList after = count > 0 ? QStringList{"companyContextsPersonalTitle", "next-row"} : QStringList{"next-row"};
            // With no contexts the section is hidden altogether, so its heading must not be
            // expected below the cards either.
            EXPECT_EQ(findItem(card, "companyContextsSection")->isVisible(), count > 0) << count;
            EXPECT_EQ(rowsLaidOutIn(card, rows + after).toStdString(), "") << count;
            // The same check one level up: the settings card has to grow with the section so that
            // the next card moves down.
            EXPECT_EQ(rowsLaidOutIn(qml.rootItem(), {"card", "next-card"}).toStdString(), "") << count;
        };
        laidOut(before);
        // Two more contexts arrive while the page is shown. Starting from 0 the counts checked are
        // 0, 1 and 2; starting from 3 they are 3, 4 and 5.
        for (int more = 0; more < 2; ++more) {
            add();
            runTask(service->refresh());
            laidOut(int(contexts.size()));
        }
        // Saves a picture of the window only when the variable names a folder; the outcome of the
        // test does not depend on it.
        if (const QByteArray out = qgetenv("ROZI_SCREENSHOT_DIR"); !out.isEmpty()) {
            qml.window->setColor(c.dark ? QColor("#1E1E1E") : QColor(Qt::white));
            QDir().mkpath(QString::fromLocal8Bit(out));
            qml.window->grabWindow().save(QStringLiteral("%1/company-contexts-%2-%3.png").arg(QString::fromLocal8Bit(out)).arg(before).arg(c.dark ? "dark" : "light"));
        }
        EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
        // The section uses the registered service, so the page is destroyed first and the service
        // after it.
        qml = {};
        registry().removeAll();
    }
    ComponentTheme::instance()->setDark(false);
}

// The photo view: a tap opens the photo over the window; zooming stays between 1x and 5x.
TEST(AttachmentPhotoViewQml, ATapOpensTheFullViewWhoseZoomStaysBetweenOneAndFive) {
    CardFixture f;
    writeImage(f.dir, "board.png", Qt::darkGreen);
    QmlWarningCollector warnings;
    LoadedQml qml = loadQml(QStringLiteral("AttachmentPhotoView { width: 300; path: \"%1\"; displayName: \"Board\" }").arg(f.dir.filePath("board.png")));
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    auto *view = qobject_cast<QQuickItem *>(qml.root.get());
    ASSERT_TRUE(view);
    // At a width of 300 and a height of 240 the point 150, 120 clicked below is the middle of the
    // photo.
    EXPECT_EQ(view->implicitHeight(), 240);
    auto *preview = qml.find<QQuickItem>("attachment-photo-preview");
    ASSERT_TRUE(preview);
    // The tap waits for the loaded image, so the full view has a photo to open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->property("status").toInt() == 1; }));  // Image.Ready
    QTest::mouseClick(qml.window.get(), Qt::LeftButton, {}, view->mapToScene(QPointF(150, 120)).toPoint());
    QObject *full = qml.root->property("fullScreen").value<QObject *>();
    ASSERT_TRUE(full);
    ASSERT_TRUE(QTest::qWaitFor([&] { return full->property("visible").toBool(); }));
    // 12 is brought down to 5 and 0.2 up to 1, while 3 lies inside the range and is kept. The
    // argument is passed as a QVariant because that is how functions written in QML take their
    // parameters.
    QMetaObject::invokeMethod(full, "setZoom", Q_ARG(QVariant, 12.0));
    EXPECT_EQ(full->property("zoom").toDouble(), 5.0);
    QMetaObject::invokeMethod(full, "setZoom", Q_ARG(QVariant, 0.2));
    EXPECT_EQ(full->property("zoom").toDouble(), 1.0);
    QMetaObject::invokeMethod(full, "setZoom", Q_ARG(QVariant, 3.0));
    EXPECT_EQ(full->property("zoom").toDouble(), 3.0);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
}

// A button removed while its picker is open ends its add without a toast, and the photo intake it
// ran as ends too (a stop would wait for it otherwise).
TEST(AddPhotoButton, AButtonRemovedWhileItsPickerIsOpenEndsItsAdd) {
    CardFixture f;
    // Held by a pointer so that the test can destroy it while the picker is still unanswered.
    auto button = std::make_unique<AddPhotoButtonModel>();
    button->setSessionId("s1");
    bool asked = false;
    QObject::connect(button.get(), &AddPhotoButtonModel::pickRequested, [&asked] { asked = true; });
    button->add();
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked; }));
    // No answer will come any more. The add has to end through the destruction itself, otherwise
    // the stop on the next line would not return.
    button.reset();
    runTask(f.service->stop());  // returns once no intake runs
    EXPECT_TRUE(f.addToasts.isEmpty()) << f.addToasts.join("\n").toStdString();
    EXPECT_TRUE(runTask(f.db.store->forParent("u1", AttachmentParentKind::session, "s1")).isEmpty());
}

// A drop scope counts only while it is visible: one inside a closed dialog or a hidden page must
// not make the window ignore every drop. Shown, hidden through an ancestor, shown again and
// destroyed, the count follows.
TEST(AttachmentDropScopeQml, CountsOnlyWhileItIsVisible) {
    // The count is shared by the process, so the test compares with the value it started from and
    // not with 0.
    const int before = AttachmentDropScopes::instance().active();
    QmlWarningCollector warnings;
    {
        // The scope itself is never hidden directly: its parent page is. The count therefore has
        // to follow the effective visibility, which includes the ancestors.
        LoadedQml qml = loadQml(QStringLiteral(
            "Item { width: 300; height: 200; property alias page: page\n"
            "  Item { id: page; anchors.fill: parent; visible: false\n"
            "    AttachmentDropScope { anchors.fill: parent; Text { text: \"Files\" } } } }"));
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        auto *page = qml.root->property("page").value<QQuickItem *>();
        ASSERT_TRUE(page);
        EXPECT_EQ(AttachmentDropScopes::instance().active(), before) << "a hidden scope leaves the window's drops alone";
        page->setVisible(true);
        EXPECT_EQ(AttachmentDropScopes::instance().active(), before + 1);
        page->setVisible(false);
        EXPECT_EQ(AttachmentDropScopes::instance().active(), before);
        // Shown again before the block ends, so that the scope is destroyed while it is being
        // counted.
        page->setVisible(true);
        EXPECT_EQ(AttachmentDropScopes::instance().active(), before + 1);
    }
    EXPECT_EQ(AttachmentDropScopes::instance().active(), before) << "a destroyed scope is taken off the count once";
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
}

// Pasted files take the session's admission like every add: a session this device cannot verify
// gets none of them and says why; an added paste offers "View", which takes the focus from the
// notes and opens the file list, only while the paste is still the tab's.
TEST(SessionNotesTabPaste, PastedFilesAreAdmittedFirstAndTheirViewOpensTheFileList) {
    struct Case {
        const char *name;
        const char *cloudId;
        QString toast;
        int rows;
    };
    // Both sessions name the user as owner, so the tab takes the paste in each case. The first is
    // not stored here and there is no cloud to prove it, so its admission fails; the second is
    // admitted from the store.
    const Case cases[] = {{"unverified session", "cloud-only", QStringLiteral("Couldn't verify this Session. Connect and try again."), 0},
                          {"stored session", "s1", QStringLiteral("Added to Notes"), 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CardFixture f;
        QmlWarningCollector warnings;
        NotesTab tab;
        ASSERT_TRUE(openFocusedNotesTab(tab, c.cloudId));
        LoadedQml &qml = tab.qml;
        SessionAttachmentsCardModel *model = tab.model;
        QQuickItem *area = tab.area;
        auto *files = new QMimeData;
        files->setUrls({f.file("plan.pdf")});
        QGuiApplication::clipboard()->setMimeData(files);
        QTest::keySequence(qml.window.get(), QKeySequence::Paste);
        // Waits for the toast as well as for the idle state, because the model is also idle before
        // the paste has begun.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.toasts.isEmpty() && !model->adding(); }));
        EXPECT_EQ(f.toasts, QStringList{c.toast});
        EXPECT_EQ(runTask(f.db.store->forParent("u1", AttachmentParentKind::session, c.cloudId)).size(), c.rows);
        if (c.rows == 0) {
            // The refusal must not offer to show files, since none were added.
            EXPECT_FALSE(f.lastView);
            continue;
        }
        ASSERT_TRUE(f.lastView);
        // The paste opened the list; closed by hand, "View" opens it again.
        QQuickItem *card = qml.find<QQuickItem>("sessionFilesCard");
        ASSERT_TRUE(card);
        // Closed first, so that an open list afterwards can only come from the action.
        card->setProperty("expanded", false);
        f.lastView();
        EXPECT_TRUE(qml.root->property("filesExpanded").toBool());
        // The focus leaves the editor, so the next key presses do not go into the notes.
        EXPECT_FALSE(area->hasActiveFocus());
        // Another session shown since: its "View" does nothing.
        card->setProperty("expanded", false);
        // The same stored action is called again after the tab has moved to another session. It
        // still refers to the paste made for "s1" and has to do nothing.
        qml.root->setProperty("cloudId", QStringLiteral("s2"));
        f.lastView();
        EXPECT_FALSE(qml.root->property("filesExpanded").toBool());
        EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
    }
}

// The add-photo button's summary offers "View" only when its host can show the files, and the
// action shows them only while the add is still the button's (not after it shows another session).
TEST(AddPhotoButton, TheSummarysViewShowsTheFilesOnlyWhileTheAddIsStillTheButtons) {
    // The first add is made while the host offers no view, the second after it does. The action of
    // the second is then called twice, before and after the button is bound to another session.
    CardFixture f;
    AddPhotoButtonModel button;
    button.setSessionId("s1");
    ASSERT_TRUE(addPicked(button, {writeImage(f.dir, "a.png", Qt::red)}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !button.busy(); }));
    EXPECT_EQ(f.toasts, QStringList{"Added to Notes"});
    // The toast passed an empty function, which is how the absence of the action is recognised.
    EXPECT_FALSE(f.lastView);  // the host shows no files

    int views = 0;
    QObject::connect(&button, &AddPhotoButtonModel::viewFilesRequested, [&views] { ++views; });
    button.setOffersView(true);
    // A different colour from the first photo, as a repeat of the same image would be reported as
    // already present.
    ASSERT_TRUE(addPicked(button, {writeImage(f.dir, "b.png", Qt::blue)}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !button.busy(); }));
    ASSERT_TRUE(f.lastView);
    f.lastView();
    EXPECT_EQ(views, 1);
    button.setSessionId("s2");
    // Calling the kept action again leaves the count at 1, so it checks the session when it is
    // used and not just when it is offered.
    f.lastView();
    EXPECT_EQ(views, 1);
}


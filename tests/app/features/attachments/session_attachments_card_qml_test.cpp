// The session attachments card offscreen over a real store, service and indexing queue: a picked
// PDF is copied in, read and listed with its detail line, a refused type says why, and a removed
// file leaves the list and the App's storage; files pasted into the session's notes are added and
// leave reference lines, and a pasted image becomes the session's photo instead of text.
#include "attachment_store_fixture.h"

#include "features/attachments/attachment_indexing_queue.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_service.h"
#include "features/attachments/attachment_staging.h"
#include "features/attachments/attachment_sync.h"
#include "features/attachments/session_attachments_card_model.h"

#include "support/qml_loader.h"
#include "support/run_task.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QFile>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

using namespace rozi::test;

namespace {

struct CardFixture {
    AttachmentStoreFixture db;
    QTemporaryDir dir;
    AttachmentRunState runState;
    std::unique_ptr<AttachmentIndexingQueue> queue;
    std::unique_ptr<AttachmentService> service;
    std::unique_ptr<AttachmentSync> sync;
    std::unique_ptr<AttachmentStaging> staging;
    QStringList toasts;

    QString root() const { return dir.filePath("attachments"); }

    CardFixture() {
        db.addSession("u1", "s1");
        QDir().mkpath(root());
        AttachmentIndexingQueue::Reader reader;
        reader.open = [](QString, QString) -> QCoro::Task<ExtractionOpenResult> { co_return ExtractionOpenResult{1, "pages"}; };
        auto step = std::make_shared<int>(0);
        reader.next = [step](qint64) -> QCoro::Task<UnitBatch> {
            if ((*step)++ % 2 == 0) co_return PassageBatch({ExtractedPassage{"Quarterly budget plan", "p. 1"}});
            co_return UnitEnd{};
        };
        reader.close = []() -> QCoro::Task<void> { co_return; };
        reader.cancel = [] {};
        AttachmentIndexingQueue::Environment qe;
        qe.store = [this] { return db.store.get(); };
        qe.runTokens = [this]() -> AttachmentRunTokens * { return &runState; };
        qe.currentUid = [] { return QStringLiteral("u1"); };
        qe.recognize = [](QString) -> QCoro::Task<OcrResult> { co_return OcrResult{}; };
        qe.root = [this]() -> QCoro::Task<QString> { co_return root(); };
        qe.release = [](QString) -> QCoro::Task<void> { co_return; };
        qe.nowMs = [this] { return db.clock; };
        queue = std::make_unique<AttachmentIndexingQueue>(std::move(reader), std::move(qe));
        AttachmentService::Environment e;
        e.currentUid = [] { return QStringLiteral("u1"); };
        e.runState = [this] { return &runState; };
        e.store = [this] { return db.store.get(); };
        // No cloud here: the stored session is admitted without a proof.
        AttachmentSync::Environment se;
        se.currentUid = [] { return QStringLiteral("u1"); };
        se.runTokens = [this]() -> AttachmentRunTokens * { return &runState; };
        se.store = [this] { return db.store.get(); };
        sync = std::make_unique<AttachmentSync>(std::move(se));
        staging = std::make_unique<AttachmentStaging>([](QString) -> QCoro::Task<void> { co_return; });
        staging->setStagingRoot(root() + "/.staging");
        e.sync = [this] { return sync.get(); };
        e.indexing = [this] { return queue.get(); };
        e.staging = [] { return nullptr; };
        e.nowMs = [this] { return db.clock; };
        service = std::make_unique<AttachmentService>(std::move(e));
        service->files().setRootForTesting(root());
        SessionAttachmentsCardModel::Environment card;
        card.currentUid = [] { return QStringLiteral("u1"); };
        card.store = [this] { return db.store.get(); };
        card.service = [this] { return service.get(); };
        card.root = [this]() -> QCoro::Task<QString> { co_return root(); };
        card.toast = [this](const QString &message, bool) { toasts << message; };
        card.clipboardHasImage = [] { return QGuiApplication::clipboard()->mimeData()->hasImage(); };
        card.clipboard = [] { return ClipboardImageReader::systemClipboard(); };
        card.staging = [this] { return staging.get(); };
        card.photoToast = [this](AddToSessionToast, const QString &title, const QString &) { toasts << title; };
        SessionAttachmentsCardModel::setEnvironmentForTesting(card);
    }
    ~CardFixture() { SessionAttachmentsCardModel::setEnvironmentForTesting(std::nullopt); }

    QUrl file(const QString &name) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write("%PDF-1.4 " + name.toUtf8());
        return QUrl::fromLocalFile(dir.filePath(name));
    }
};

// Repeated rows are items of the list, not children of the card: searched through the item tree.
QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name)) return found;
    return nullptr;
}

QString detailOf(const LoadedQml &qml, const QString &id) {
    QQuickItem *text = findItem(qml.window->contentItem(), "attachment-detail-" + id);
    return text ? text->property("text").toString() : QString();
}

}  // namespace

TEST(SessionAttachmentsCardQml, APickedFileIsListedReadRemovedAndARefusedOneSaysWhy) {
    CardFixture f;
    QmlWarningCollector warnings;
    LoadedQml qml = loadQml("SessionAttachmentsCard { sessionId: \"s1\"; openRequest: 1; width: 600 }");
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    auto *model = qml.find<SessionAttachmentsCardModel>("session-attachments-model");
    ASSERT_TRUE(model);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->loaded(); }));
    EXPECT_TRUE(qml.root->property("visible").toBool());  // empty, but files may be added
    EXPECT_TRUE(model->canAdd());

    model->addFiles({f.file("plan.pdf"), QUrl("https://example.com/x.pdf")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->adding(); }));
    runTask(f.queue->drain());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rows().size() == 1 && model->indexingCount() == 0; }));
    const QString id = model->rows().first().toMap().value("id").toString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return detailOf(qml, id) == "PDF · 1 page · Ready"; })) << detailOf(qml, id).toStdString();
    EXPECT_EQ(f.toasts, QStringList{"1 file added. Rozi is reading it."});

    model->addFiles({f.file("notes.tiff")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.toasts.size() == 2; }));
    EXPECT_EQ(f.toasts.last(), "Rozi can't use this type of file as context.");

    model->remove(id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rows().isEmpty(); }));
    EXPECT_FALSE(QFile::exists(f.root() + "/u1/" + id + ".pdf"));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
}

TEST(SessionAttachmentsCardQml, ASessionWithoutACloudIdShowsNoCard) {
    CardFixture f;
    QmlWarningCollector warnings;
    LoadedQml qml = loadQml("SessionAttachmentsCard { sessionId: \"\" }");
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    QTest::qWait(50);
    EXPECT_FALSE(qml.root->property("visible").toBool());
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
}

// Pasting into the notes tab: two copied files become two files of the session and leave two
// reference lines one below the other where the caret was; a copied https link, a relative or a
// missing path adds nothing and the text pastes as usual.
TEST(SessionNotesTabPaste, TwoPastedFilesLeaveTwoReferenceLinesAndALinkPastesAsText) {
    CardFixture f;
    QmlWarningCollector warnings;
    LoadedQml qml = loadQml(
        "SessionNotesTab { width: 700; height: 500; cloudId: \"s1\"; ownerId: \"u1\";"
        " session: ({ id: 1, firestore_id: \"s1\", userId: \"u1\", session_notes: \"Agenda\" }) }");
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    auto *model = qml.find<SessionAttachmentsCardModel>("session-attachments-model");
    auto *area = qml.find<QQuickItem>("sessionNotesEditor");
    ASSERT_TRUE(model && area);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->loaded() && model->canAdd(); }));
    qml.window->requestActivate();
    area->forceActiveFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return area->hasActiveFocus(); }));
    auto text = [&] {
        QString plain;
        QMetaObject::invokeMethod(area, "getText", Q_RETURN_ARG(QString, plain), Q_ARG(int, 0), Q_ARG(int, 1000));
        return plain.replace(QChar(0x2029), QLatin1Char('\n'));  // the text area's paragraph breaks
    };
    auto paste = [&](QMimeData *data) {
        QGuiApplication::clipboard()->setMimeData(data);
        QTest::keySequence(qml.window.get(), QKeySequence::Paste);
    };

    area->setProperty("cursorPosition", 6);
    auto *files = new QMimeData;
    files->setUrls({f.file("plan.pdf"), f.file("budget.pdf"), QUrl::fromLocalFile("relative/x.pdf"),
                    QUrl::fromLocalFile(f.dir.filePath("missing.pdf"))});
    paste(files);
    ASSERT_TRUE(QTest::qWaitFor([&] { return text().count(QStringLiteral("📎")) == 2; })) << text().toStdString();
    EXPECT_EQ(text(), QStringLiteral("Agenda\n📎 plan.pdf\n📎 budget.pdf\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rows().size() == 2; }));
    EXPECT_EQ(f.toasts.size(), 1);

    area->setProperty("cursorPosition", text().size());
    auto *link = new QMimeData;
    link->setText(QStringLiteral("https://example.com/plan.pdf"));
    link->setUrls({f.file("other.pdf")});
    paste(link);
    ASSERT_TRUE(QTest::qWaitFor([&] { return text().endsWith(QStringLiteral("https://example.com/plan.pdf")); })) << text().toStdString();
    QTest::qWait(50);
    EXPECT_EQ(text().count(QStringLiteral("📎")), 2);
    EXPECT_EQ(model->rows().size(), 2);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
}

TEST(SessionNotesTabPaste, APastedImageBecomesTheSessionsPhotoAndPastesNoText) {
    CardFixture f;
    QmlWarningCollector warnings;
    LoadedQml qml = loadQml(
        "SessionNotesTab { width: 700; height: 500; cloudId: \"s1\"; ownerId: \"u1\";"
        " session: ({ id: 1, firestore_id: \"s1\", userId: \"u1\", session_notes: \"Agenda\" }) }");
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    auto *model = qml.find<SessionAttachmentsCardModel>("session-attachments-model");
    auto *area = qml.find<QQuickItem>("sessionNotesEditor");
    ASSERT_TRUE(model && area);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->loaded() && model->canAdd(); }));
    qml.window->requestActivate();
    area->forceActiveFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return area->hasActiveFocus(); }));
    auto text = [&] {
        QString plain;
        QMetaObject::invokeMethod(area, "getText", Q_RETURN_ARG(QString, plain), Q_ARG(int, 0), Q_ARG(int, 1000));
        return plain.replace(QChar(0x2029), QLatin1Char('\n'));
    };
    area->setProperty("cursorPosition", 6);
    QImage shot(8, 8, QImage::Format_RGB32);
    shot.fill(Qt::darkCyan);
    auto *data = new QMimeData;
    data->setImageData(shot);
    data->setText(QStringLiteral("alt text of the image"));
    QGuiApplication::clipboard()->setMimeData(data);
    QTest::keySequence(qml.window.get(), QKeySequence::Paste);

    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rows().size() == 1; }));
    const QVariantMap row = model->rows().first().toMap();
    EXPECT_TRUE(row.value("isPhoto").toBool());
    EXPECT_TRUE(row.value("name").toString().startsWith(QStringLiteral("Screenshot "))) << row.value("name").toString().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return text().contains(QStringLiteral("📎")); })) << text().toStdString();
    EXPECT_FALSE(text().contains(QStringLiteral("alt text")));
    EXPECT_EQ(f.toasts, QStringList{QStringLiteral("Added to Notes")});
    // The staged paste is gone once the photo is the App's own copy.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->adding(); }));
    EXPECT_TRUE(QDir(f.root() + "/.staging").entryList(QDir::Files).isEmpty());

    // The same image again: nothing new, and the summary says why.
    QGuiApplication::clipboard()->setMimeData([&] {
        auto *again = new QMimeData;
        again->setImageData(shot);
        return again;
    }());
    QTest::keySequence(qml.window.get(), QKeySequence::Paste);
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
    const Case cases[] = {{"editor focused", true, QStringLiteral("Agenda\n📎 plan.pdf\n")}, {"editor not focused", false, QStringLiteral("Agenda")}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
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
        if (c.editorFocused) {
            area->forceActiveFocus();
            ASSERT_TRUE(QTest::qWaitFor([&] { return area->hasActiveFocus(); }));
        }
        area->setProperty("cursorPosition", 6);
        QQuickItem *add = findItem(qml.window->contentItem(), "session-files-add");
        ASSERT_TRUE(add && add->isVisible());
        QTest::mouseClick(qml.window.get(), Qt::LeftButton, {}, add->mapToScene(QPointF(add->width() / 2, add->height() / 2)).toPoint());
        // What the picker hands over once the user chose a file.
        ASSERT_TRUE(QMetaObject::invokeMethod(card, "addPicked", Q_ARG(QVariant, QVariant(QVariantList{f.file("plan.pdf")}))));
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->rows().size() == 1 && !model->adding(); }));
        QTest::qWait(20);
        QString plain;
        QMetaObject::invokeMethod(area, "getText", Q_RETURN_ARG(QString, plain), Q_ARG(int, 0), Q_ARG(int, 1000));
        EXPECT_EQ(plain.replace(QChar(0x2029), QLatin1Char('\n')), c.notes);
        EXPECT_EQ(f.toasts, QStringList{"1 file added. Rozi is reading it."});
        if (QObject *picker = qml.find<QObject>("session-files-picker")) QMetaObject::invokeMethod(picker, "close");
        EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
    }
}

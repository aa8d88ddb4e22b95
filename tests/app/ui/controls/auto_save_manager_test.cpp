#include "ui/controls/auto_save_manager.h"

#include "runtime/async_event.h"
#include "runtime/clock.h"

#include <gtest/gtest.h>

#include "support/run_task.h"

#include <QCoreApplication>

#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// An editor: its content, and a save that records what it stored and when, optionally held open
// until the test releases it, or failing.
class FakeEditor : public AutoSaveController {
public:
    bool canSave() const override { return editable; }
    QString serializedContent() const override { return content; }
    QCoro::Task<void> performSave(QString text) override {
        started << text;
        startedAt << Clock::instance().monotonicMs();
        if (hold) {
            gate = std::make_unique<AsyncEvent>();
            co_await *gate;
        }
        if (failNext) {
            failNext = false;
            throw std::runtime_error("disk full");
        }
        stored << text;
    }
    void release() {
        if (gate) gate->set();
        QCoreApplication::processEvents();
    }

    bool editable = true;
    bool hold = false;
    bool failNext = false;
    QString content = QStringLiteral("opened");
    QStringList started;
    QStringList stored;
    QList<qint64> startedAt;
    std::unique_ptr<AsyncEvent> gate;
};

class AppComponentsAutoSave : public ::testing::Test {
protected:
    void SetUp() override {
        manager = std::make_unique<AutoSaveManager>(&editor);
        manager->setLastSavedContent(editor.content);
        t0 = clock->monotonicMs();
    }
    void edit(const QString &text) {
        editor.content = text;
        manager->scheduleSave();
    }
    void advance(std::chrono::milliseconds by) {
        clock->advance(by);
        QCoreApplication::processEvents();
    }

    ScopedVirtualClock clock;
    FakeEditor editor;
    std::unique_ptr<AutoSaveManager> manager;
    qint64 t0 = 0;
};

TEST_F(AppComponentsAutoSave, EditsHalfASecondApartGiveOneSaveTwoSecondsAfterTheLast) {
    edit("a");
    advance(500ms);
    edit("ab");
    advance(500ms);
    edit("abc");
    advance(1999ms);
    EXPECT_TRUE(editor.started.isEmpty());
    advance(1ms);
    ASSERT_EQ(editor.started, QStringList{"abc"});
    EXPECT_EQ(editor.startedAt[0] - t0, 3000);
    EXPECT_FALSE(manager->hasPendingChanges());
    advance(10s);
    EXPECT_EQ(editor.started.size(), 1);
}

TEST_F(AppComponentsAutoSave, UndoingBackToTheOpenedContentSavesNothing) {
    edit("changed");
    edit("opened");
    EXPECT_TRUE(manager->hasPendingChanges());
    advance(2s);
    EXPECT_TRUE(editor.started.isEmpty());
    EXPECT_FALSE(manager->hasPendingChanges());
}

TEST_F(AppComponentsAutoSave, AnEditDuringASaveGivesOneFollowUpWithTheNewestContent) {
    editor.hold = true;
    edit("first");
    advance(2s);
    ASSERT_EQ(editor.started, QStringList{"first"});
    EXPECT_TRUE(manager->isSaving());
    edit("second");
    edit("third");
    EXPECT_EQ(clock->pendingTimers(), 0) << "no debounce while saving";
    editor.hold = false;
    editor.release();
    EXPECT_EQ(editor.started, (QStringList{"first", "third"}));
    EXPECT_EQ(editor.stored, (QStringList{"first", "third"}));
    EXPECT_EQ(manager->lastSavedContent(), u"third"_qs);
    advance(10s);
    EXPECT_EQ(editor.started.size(), 2);
}

TEST_F(AppComponentsAutoSave, AFailedSaveKeepsTheContentPendingUntilTheNextEdit) {
    editor.failNext = true;
    edit("draft");
    advance(2s);
    EXPECT_EQ(manager->errorMessage(), u"disk full"_qs);
    EXPECT_TRUE(manager->hasPendingChanges());
    EXPECT_EQ(manager->lastSavedContent(), u"opened"_qs);
    manager->scheduleSave();
    EXPECT_TRUE(manager->errorMessage().isEmpty());
    advance(2s);
    EXPECT_EQ(editor.stored, QStringList{"draft"});
    EXPECT_FALSE(manager->hasPendingChanges());
}

TEST_F(AppComponentsAutoSave, SavedIndicatorClearsThreeSecondsAfterTheLastSave) {
    edit("one");
    advance(2s);
    EXPECT_TRUE(manager->showSaved());
    advance(2s);
    edit("two");
    advance(2s);  // second save 4 s after the first: the indicator restarts
    EXPECT_TRUE(manager->showSaved());
    advance(2999ms);
    EXPECT_TRUE(manager->showSaved());
    advance(1ms);
    EXPECT_FALSE(manager->showSaved());
}

TEST_F(AppComponentsAutoSave, AFailureRightAfterASaveNoLongerShowsSaved) {
    edit("one");
    advance(2s);
    EXPECT_TRUE(manager->showSaved());
    editor.failNext = true;
    edit("two");
    advance(2s);  // within the first save's three seconds
    EXPECT_EQ(manager->errorMessage(), u"disk full"_qs);
    EXPECT_FALSE(manager->showSaved());
}

TEST_F(AppComponentsAutoSave, ReadOnlyEditorIgnoresEveryRequest) {
    editor.editable = false;
    edit("x");
    EXPECT_FALSE(manager->hasPendingChanges());
    rozi::test::runTask(manager->flush());
    advance(5s);
    EXPECT_TRUE(editor.started.isEmpty());
}

TEST_F(AppComponentsAutoSave, HidingTheApplicationSavesAtOnceButDeactivatingDoesNot) {
    edit("typed");
    manager->onApplicationStateChanged(Qt::ApplicationInactive);
    QCoreApplication::processEvents();
    EXPECT_TRUE(editor.started.isEmpty());
    manager->onApplicationStateChanged(Qt::ApplicationHidden);
    QCoreApplication::processEvents();
    EXPECT_EQ(editor.stored, QStringList{"typed"});
}

TEST_F(AppComponentsAutoSave, DisposeDropsAPendingSave) {
    edit("typed");
    manager->dispose();
    advance(5s);
    EXPECT_TRUE(editor.started.isEmpty());
}

// Quitting within the debounce must not lose the last edits.
TEST_F(AppComponentsAutoSave, QuitSavesPendingContentBeforeExit) {
    edit("last words");
    advance(500ms);
    rozi::test::runTask(AutoSaveManager::flushAllBeforeQuit(5s));
    EXPECT_EQ(editor.stored, QStringList{"last words"});
}

TEST_F(AppComponentsAutoSave, QuitWaitsForARunningSaveAndItsFollowUp) {
    editor.hold = true;
    edit("first");
    advance(2s);
    editor.content = "newest";
    manager->markDirtyWhileSaving();
    bool done = false;
    auto quit = [](bool *flag) -> QCoro::Task<void> {
        co_await AutoSaveManager::flushAllBeforeQuit(5s);
        *flag = true;
    };
    auto task = quit(&done);
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    editor.hold = false;
    editor.release();
    QCoreApplication::processEvents();
    EXPECT_TRUE(done);
    EXPECT_EQ(editor.stored, (QStringList{"first", "newest"}));
}

TEST_F(AppComponentsAutoSave, QuitIsBoundedWhenASaveHangs) {
    editor.hold = true;
    edit("stuck");
    bool done = false;
    auto quit = [](bool *flag) -> QCoro::Task<void> {
        co_await AutoSaveManager::flushAllBeforeQuit(5s);
        *flag = true;
    };
    auto task = quit(&done);
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    advance(5s);
    EXPECT_TRUE(done);
    EXPECT_TRUE(manager->hasPendingChanges());
    editor.hold = false;
    editor.release();
}

}  // namespace

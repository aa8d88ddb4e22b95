// The picker visibility dialogs: the checklist's locked default, "Check all" / "Uncheck all",
// search and Save; and the two entry points over a scripted picker store (what they offer, what
// Save stores, a slow store load, an account switch before Save).
#include "features/settings/picker_visibility_dialog.h"

#include "l10n/language_tables.h"
#include "core/models/meeting_type.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "features/settings/picker_visibility_service.h"

#include "support/picker_visibility_cloud_twin.h"
#include "support/picker_visibility_dialogs_twin.h"
#include "support/run_task.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "app/features/meeting_types/built_in_types_fixture.h"
#include <gtest/gtest.h>

#include <qcoro/qcorosignal.h>

using namespace std::chrono_literals;

namespace {

// Builds the three-row checklist the tests below share. `saved` is doubly optional: the outer
// level stays empty until onSave runs, and the inner one is empty when the choice is "all". The
// lambda keeps the raw pointer, so `saved` has to outlive the checklist.
PickerVisibilityChecklist::Input input(std::optional<QSet<QString>> initial, std::optional<QString> defaultId,
                                       std::optional<std::optional<QStringList>> *saved) {
    PickerVisibilityChecklist::Input in;
    in.title = "Shown";
    in.items = {{"en", "English"}, {"de", "Deutsch"}, {"fr", "Français"}};
    // Gives the "de" row its English name as hidden search text, so the query "GERMAN" can find a
    // row whose label is "Deutsch".
    in.extraSearchText = {{"de", "de Deutsch German"}};
    in.searchable = true;
    in.initialSelection = std::move(initial);
    in.defaultId = std::move(defaultId);
    in.onSave = [saved](std::optional<QStringList> chosen) { *saved = chosen; };
    return in;
}

// Each case starts from the selection {"en"}, acts on the checklist and then saves. The cases
// differ in whether a default row is locked, and that decides if "Uncheck all" leaves something to
// save.
TEST(AppScreensPickerChecklist, TheDefaultStaysCheckedAndCheckAllStoresAll) {
    // When `canSave` is false the `saved` column is not compared, because the callback must not
    // have run at all.
    struct Case {
        const char *name;
        std::optional<QString> defaultId;
        std::function<void(PickerVisibilityChecklist &)> act;
        bool canSave;
        std::optional<QStringList> saved;  // none: all
    } cases[] = {
        {"uncheck all keeps the default", QString("de"), [](auto &c) { c.uncheckAll(); }, true, QStringList{"de"}},
        {"without a default uncheck all disables save", std::nullopt, [](auto &c) { c.uncheckAll(); }, false, {}},
        {"a default not among the items locks nothing", QString("xx"), [](auto &c) { c.uncheckAll(); }, false, {}},
        {"check all stores all", QString("de"),
         [](auto &c) {
             // Unchecking first leaves only the locked "de", so the stored "all" has to come from
             // checkAll and not from the starting selection.
             c.uncheckAll();
             c.checkAll();
         },
         true, std::nullopt},
        {"every row checked by hand stores the full list", QString("de"),
         [](auto &c) {
             // After uncheckAll only "de" is left, and the two toggles complete the set. Every row
             // is then checked, yet the full list is stored and not "all". The ids come back in
             // item order: en, de, fr.
             c.uncheckAll();
             c.toggle("en");
             c.toggle("fr");
         },
         true, QStringList{"en", "de", "fr"}},
        {"the default row ignores taps", QString("de"), [](auto &c) { c.toggle("de"); }, true, QStringList{"en", "de"}},
    };
    for (const Case &c : cases) {
        std::optional<std::optional<QStringList>> saved;
        // The initial selection names only "en". With the default "de" the checklist adds that row
        // itself, which is why the last case stores en and de although its single tap on "de"
        // changes nothing.
        PickerVisibilityChecklist checklist(input(QSet<QString>{"en"}, c.defaultId, &saved));
        c.act(checklist);
        EXPECT_EQ(checklist.canSave(), c.canSave) << c.name;
        // The spy is attached after the action, so it counts only what save() emits.
        QSignalSpy finished(&checklist, &PickerVisibilityChecklist::finished);
        // save() is called even when canSave() is false, to show that it then neither stores nor
        // closes.
        checklist.save();
        if (!c.canSave) {
            EXPECT_FALSE(saved) << c.name;
            EXPECT_EQ(finished.count(), 0) << c.name;
            continue;
        }
        // Guards the dereference below: an empty outer optional means the callback never ran,
        // which differs from a stored "all".
        ASSERT_TRUE(saved) << c.name;
        EXPECT_EQ(*saved, c.saved) << c.name;
        EXPECT_EQ(finished.count(), 1) << c.name;
    }
}

// The query narrows rows() and visibleIds() only. The selection and the bulk actions keep working
// on the full item list.
TEST(AppScreensPickerChecklist, SearchFiltersRowsButCheckAllChecksEveryItem) {
    std::optional<std::optional<QStringList>> saved;
    PickerVisibilityChecklist checklist(input(QSet<QString>{"en"}, QString("en"), &saved));
    EXPECT_EQ(checklist.visibleIds(), (QStringList{"en", "de", "fr"}));
    // The match ignores case and looks into the extra search text, since "German" is not part of
    // the label.
    checklist.setQuery("GERMAN");
    EXPECT_EQ(checklist.visibleIds(), QStringList{"de"});
    checklist.setQuery("nothing like it");
    EXPECT_TRUE(checklist.rows().isEmpty());
    // No row is visible at this point, so a checkAll limited to the filtered rows would leave "fr"
    // unchecked.
    checklist.checkAll();
    EXPECT_TRUE(checklist.isChecked("fr"));
    EXPECT_TRUE(checklist.allChosen());
    checklist.cancel();
    EXPECT_FALSE(saved);  // cancel stores nothing
    const QVariantMap enRow = [&] {
        // The query has to be cleared first: rows() is still empty under the old one, and first()
        // needs a non-empty list.
        checklist.setQuery("");
        return checklist.rows().first().toMap();
    }();
    EXPECT_TRUE(enRow.value("isDefault").toBool());
    EXPECT_TRUE(enRow.value("checked").toBool());
}

// ---- the entry points over a scripted store

class Gate : public QObject {
    Q_OBJECT
public:
    void open() {
        // Set before the signal goes out. A waiter resumed by it checks the flag again and would
        // wait for another signal if it were still false.
        opened_ = true;
        emit opened();
    }
    // Lets a waiter that comes after open() pass at once, where the signal alone would already be
    // gone. A test closes the gate by setting it back to false.
    bool opened_ = false;
signals:
    void opened();
};

QCoro::Task<void> waitFor(Gate *raw) {
    // The pointer turns null when the gate is destroyed, so the loop ends instead of reading a
    // dead object.
    QPointer<Gate> gate(raw);
    while (gate && !gate->opened_) co_await qCoro(gate.data(), &Gate::opened);
}

// Runs the dialogs against a real PickerVisibilityService whose cloud is scripted. Both ask `uid_`
// for the current user, so changing that one member switches the account for both.
class PickerDialogsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        rozi::test::importBuiltInSessionTypes();
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        // Open by default, so cloud reads finish without waiting. The slow-store test closes it
        // before preparing its dialog.
        readGate_.open();
        PickerVisibilityCloudTwin::Script cloud;
        cloud.currentUid = [this] { return uid_; };
        cloud.regionReady = [](QString) { return true; };
        cloud.userDocument = [](QString) -> QCoro::Task<std::optional<QVariantMap>> { co_return std::nullopt; };
        cloud.readSettings = [this](QString) -> QCoro::Task<std::optional<QJsonObject>> {
            // Every scripted read passes the gate first and parses `stored_` only afterwards.
            co_await waitFor(&readGate_);
            co_return QJsonDocument::fromJson(stored_).object();
        };
        cloud.writeSettings = [this](QString, QJsonObject map, qint64) -> QCoro::Task<void> {
            // Writes are kept in order, so writes_.back() is the latest map sent to the cloud.
            writes_.push_back(map);
            co_return;
        };
        store_ = std::make_unique<PickerVisibilityService>(cloud);
    }
    // Tears down users before what they use: the dialogs hold a lambda that hands out `store_`,
    // and the global preferences pointer is cleared before `prefs_` is destroyed with the fixture.
    void TearDown() override {
        dialogs_.reset();
        store_.reset();
        PreferencesStore::setInstance(nullptr);
    }
    // Creates the dialogs on first use. The script's lambdas read the fixture's members when they
    // are called, so a test may still change `uid_` or `meetingLanguage_` later.
    PickerVisibilityDialogs &dialogs() {
        if (!dialogs_) {
            PickerVisibilityDialogsTwin::Script e;
            e.currentUid = [this] { return uid_; };
            e.store = [this] { return store_.get(); };
            e.meetingLanguage = [this] { return meetingLanguage_; };
            e.customTypes = [] {
                return QList<CustomSessionType>{{.id = "c1", .name = "Pitch practice", .baseSessionType = "sales_calls"}};
            };
            dialogs_ = std::make_unique<PickerVisibilityDialogs>(e);
            // Each prepared checklist replaces the previous one in `shown_`, so a test has to read
            // it after the prepare call has finished.
            QObject::connect(dialogs_.get(), &PickerVisibilityDialogs::checklistReady,
                             [this](PickerVisibilityChecklist *c) { shown_ = c; });
        }
        return *dialogs_;
    }
    // Runs pending work without moving virtual time, so timeouts stay where the test put them. It
    // repeats because one finished step can queue the next.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            clock_->advance(0ms);
            QCoreApplication::processEvents();
        }
    }

    // Declared first, so the virtual clock exists before the other members and is destroyed after
    // them.
    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    QString uid_ = "u1";
    // "c1" is the custom type scripted in dialogs(), while "gone" belongs to no offered type. The
    // tests use the pair to tell a kept hidden id from a stale one.
    QByteArray stored_ = R"({"shownSessionLanguages": ["en", "de"], "hiddenSessionTypes": ["journalism", "c1", "gone"],
                             "updatedAt": 1000})";
    Gate readGate_;
    std::vector<QJsonObject> writes_;
    // Not among the stored languages on purpose: when "fr" turns up in a saved choice, it came
    // from the lock.
    std::optional<QString> meetingLanguage_ = QString("fr");
    std::unique_ptr<PickerVisibilityService> store_;
    std::unique_ptr<PickerVisibilityDialogs> dialogs_;
    QPointer<PickerVisibilityChecklist> shown_;
};

using AppScreensPickerDialogs = PickerDialogsFixture;

// Without an argument the meeting language "fr" is locked, and with one the given language takes
// its place.
TEST_F(AppScreensPickerDialogs, LanguagesOfferTheTableWithTheMeetingLanguageLockedAndStoreTheChoice) {
    rozi::test::runTask(dialogs().prepareLanguages(std::nullopt));
    ASSERT_TRUE(shown_);
    // The dialog lists the whole table, including languages that are currently not shown in the
    // picker.
    EXPECT_EQ(shown_->rows().size(), int(language_tables::sessionLanguages().size()));
    EXPECT_EQ(shown_->lockedId(), "fr");
    EXPECT_TRUE(shown_->isChecked("de"));
    EXPECT_FALSE(shown_->isChecked("es"));
    shown_->setQuery("allemand");  // neither code, native nor English name
    EXPECT_TRUE(shown_->rows().isEmpty());
    shown_->setQuery("german");
    EXPECT_EQ(shown_->visibleIds(), QStringList{"de"});
    // The start is en and de plus the locked fr, so unchecking de leaves en and fr. The "german"
    // query is still set, which shows that saving does not depend on the visible rows.
    shown_->toggle("de");
    shown_->save();
    settle();
    ASSERT_FALSE(writes_.empty());
    QStringList languages = writes_.back().value("shownSessionLanguages").toVariant().toStringList();
    // Sorted so that the check does not depend on the order of the language table.
    languages.sort();
    EXPECT_EQ(languages, (QStringList{"en", "fr"}));
    // Saving languages carries the hidden types over untouched, even the stale "gone", so three
    // ids remain.
    EXPECT_EQ(writes_.back().value("hiddenSessionTypes").toVariant().toStringList().size(), 3);

    rozi::test::runTask(dialogs().prepareLanguages(QString("de")));
    ASSERT_TRUE(shown_);
    EXPECT_EQ(shown_->lockedId(), "de");
    shown_->checkAll();
    shown_->save();
    settle();
    // "All" is written as an explicit null. A missing key would fail here, because an undefined
    // JSON value is not null.
    EXPECT_TRUE(writes_.back().value("shownSessionLanguages").isNull());
}

// The dialog shows checked types but the store keeps the unchecked ones, so Save has to turn the
// selection round.
TEST_F(AppScreensPickerDialogs, SessionTypesStoreWhatIsUncheckedAndDropHiddenIdsNoLongerOffered) {
    rozi::test::runTask(dialogs().prepareSessionTypes());
    ASSERT_TRUE(shown_);
    const QVariantList rows = shown_->rows();
    // The extra row is the one custom type, and it comes after the built-in ones.
    ASSERT_EQ(rows.size(), importedPrompts().size() + 1);
    EXPECT_EQ(rows.last().toMap().value("label"), "Pitch practice");
    EXPECT_FALSE(shown_->allChosen());
    EXPECT_FALSE(shown_->isChecked("journalism"));
    EXPECT_FALSE(shown_->isChecked("c1"));
    // The stored ids are journalism, c1 and gone. Checking c1 removes it, gone has no row and
    // drops out, and journalism alone is stored.
    shown_->toggle("c1");
    shown_->save();
    settle();
    ASSERT_FALSE(writes_.empty());
    EXPECT_EQ(writes_.back().value("hiddenSessionTypes").toVariant().toStringList(), QStringList{"journalism"});
    EXPECT_EQ(writes_.back().value("shownSessionLanguages").toVariant().toStringList(), (QStringList{"en", "de"}));
}

TEST_F(AppScreensPickerDialogs, ASlowStoreDoesNotBlockAndAnAccountSwitchDropsTheSave) {
    readGate_.opened_ = false;
    bool done = false;
    // Reports completion through `done` while the test moves the clock by hand. The lambda needs a
    // name, because its coroutine reads the captures through the closure after it has been
    // suspended.
    auto preparing = [&]() -> QCoro::Task<void> {
        QCoro::Task<void> t = dialogs().prepareSessionTypes();
        co_await std::move(t);
        done = true;
    };
    auto task = preparing();
    // Checks the wait limit from both sides: at 2999 ms the dialog is still held back, and one
    // more millisecond, 3000 in all, lets it appear without the store's data.
    clock_->advance(2999ms);
    settle();
    EXPECT_FALSE(done);
    clock_->advance(1ms);
    settle();
    EXPECT_TRUE(done);
    ASSERT_TRUE(shown_);
    EXPECT_TRUE(shown_->isChecked("journalism"));  // nothing loaded yet: nothing hidden
    // The checklist was prepared for "u1", so what it saves from here on must not reach "u2".
    uid_ = "u2";
    shown_->toggle("journalism");
    QSignalSpy finished(shown_.data(), &PickerVisibilityChecklist::finished);
    shown_->save();
    EXPECT_EQ(finished.count(), 1);  // the dialog still closes
    // Lets the held read finish late, so that neither the dropped save nor the late load can put
    // "journalism" into a write unnoticed.
    readGate_.open();
    settle();
    for (const QJsonObject &w : writes_) EXPECT_FALSE(w.value("hiddenSessionTypes").toVariant().toStringList().contains("journalism"));
}

}  // namespace

// The constructor itself throws on a null pointer, so a dialogs object without its neighbours
// never comes into being.
TEST(AppScreensPickerDialogsMade, NoNeighboursIsRefused) {
    EXPECT_THROW(PickerVisibilityDialogs(std::shared_ptr<PickerVisibilityDialogs::Neighbours>()), std::invalid_argument);
}

#include "picker_visibility_dialog_test.moc"

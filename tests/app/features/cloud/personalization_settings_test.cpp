// The personalization page's vocabulary card over the real vocabulary controller: what it tells
// the user after each action, and that it never acts on blank input.
#include <QTemporaryDir>

#include "cloud_fixture.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "runtime/preferences_store.h"
#include "features/settings/personalization_settings_model.h"
#include "shell/settings_wiring.h"
#include "features/cloud/personalization_store.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/cloud/session_store_access.h"
#include "support/personalization_settings_twin.h"

using namespace firebase;
using firebase::testing::CloudFixture;

namespace {

class VocabularyCardTest : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        ASSERT_TRUE(prefsDir_.isValid());
        prefs_ = std::make_unique<PreferencesStore>(prefsDir_.filePath(QStringLiteral("prefs.json")));
        PreferencesStore::setInstance(prefs_.get());
        app_ = client("a");
        uid_ = signIn(*app_, "ann@example.com");
        RegionalFirestoreService::setApp(app_.get());
        access_ = std::make_unique<LocalSessionDatabase>(dir_.filePath(QStringLiteral("databases/rozi_sessions.db")));
        store_ = std::make_unique<PersonalizationStore>(access_.get());
        controller_ = std::make_unique<CustomVocabularyController>(store_.get());
        PersonalizationSettingsTwin::Script e;
        e.vocabulary = [this] { return settings_wiring::vocabulary(controller_.get()); };  // the App's stand-in
        e.successToast = [this](QString title, QString text) { toasts << "success|" + title + "|" + text; };
        e.warningToast = [this](QString title, QString text) { toasts << "warning|" + title + "|" + text; };
        e.errorToast = [this](QString title, QString text) { toasts << "error|" + title + "|" + text; };
        e.copyToClipboard = [this](QString text) { clipboard << text; };
        model_ = std::make_unique<PersonalizationSettingsModel>(e);
        QObject::connect(model_.get(), &PersonalizationSettingsModel::termAdded, [this] { ++added; });
        run(controller_->loadFromStore(uid_));
    }
    void TearDown() override {
        model_.reset();
        controller_.reset();
        RegionalFirestoreService::setApp(nullptr);
        PreferencesStore::setInstance(nullptr);
    }

    QTemporaryDir prefsDir_;
    std::unique_ptr<PreferencesStore> prefs_;
    std::unique_ptr<FirebaseApp> app_;
    QString uid_;
    std::unique_ptr<LocalSessionDatabase> access_;
    std::unique_ptr<PersonalizationStore> store_;
    std::unique_ptr<CustomVocabularyController> controller_;
    std::unique_ptr<PersonalizationSettingsModel> model_;
    QStringList toasts;
    QStringList clipboard;
    int added = 0;
};

TEST_F(VocabularyCardTest, AddingClearsTheFieldOnlyForAStoredTerm) {
    EXPECT_FALSE(run(model_->add(QStringLiteral("   "))));
    EXPECT_TRUE(model_->errorMessage().isEmpty());  // blank input is not an error, just nothing
    EXPECT_TRUE(run(model_->add(QStringLiteral(" Kubernetes "))));
    EXPECT_FALSE(run(model_->add(QStringLiteral("kubernetes"))));
    EXPECT_EQ(added, 1);
    EXPECT_EQ(model_->errorMessage(), QStringLiteral("Term already exists"));
    EXPECT_EQ(model_->sortedTerms(), QStringList{QStringLiteral("Kubernetes")});
    EXPECT_EQ(model_->totalTerms(), 1);
    EXPECT_EQ(model_->maxTerms(), 100);
}

TEST_F(VocabularyCardTest, ImportReportsHowManyTermsItTookOrWhy) {
    struct Case {
        const char *name;
        QString text;
        QStringList toasts;
    };
    const Case cases[] = {
        {"empty_dialog", QString(), {}},
        {"three_of_five", QStringLiteral("alpha, x, beta\ngamma, a"), {"success|Import Successful|3 terms imported"}},
        {"one", QStringLiteral("delta"), {"success|Import Successful|1 term imported"}},
        {"all_known", QStringLiteral("alpha,beta"), {"success|Import Successful|No terms imported"}},
        {"nothing_usable", QStringLiteral(",,\n"), {"error|Import Failed|No valid terms found"}},
    };
    for (const auto &c : cases) {
        toasts.clear();
        run(model_->importText(c.text));
        EXPECT_EQ(toasts, c.toasts) << c.name;
    }
    EXPECT_EQ(model_->sortedTerms(), (QStringList{"alpha", "beta", "delta", "gamma"}));
}

TEST_F(VocabularyCardTest, ExportCopiesTheJoinedTermsAndClearAllEmptiesThem) {
    model_->exportTerms();
    EXPECT_TRUE(clipboard.isEmpty());
    EXPECT_EQ(toasts, QStringList{"warning|Export Failed|No terms to export"});

    ASSERT_TRUE(run(model_->add(QStringLiteral("beta"))));
    ASSERT_TRUE(run(model_->add(QStringLiteral("alpha"))));
    run(controller_->setVocabularyEnabled(false));  // the export ignores the switch
    toasts.clear();
    model_->exportTerms();
    ASSERT_EQ(clipboard.size(), 1);
    EXPECT_TRUE(clipboard.front().contains("alpha") && clipboard.front().contains("beta"));
    EXPECT_EQ(toasts, QStringList{"success|Export saved successfully|Terms copied to clipboard"});

    toasts.clear();
    run(model_->clearAll());
    EXPECT_TRUE(model_->sortedTerms().isEmpty());
    EXPECT_EQ(toasts, QStringList{"success|Success|All vocabulary terms have been cleared"});
}

}  // namespace

TEST(VocabularyCard, NoNeighboursIsRefusedAndBeforeStartUpTheCardIsUnavailable) {
    EXPECT_THROW(PersonalizationSettingsModel(std::shared_ptr<PersonalizationSettingsModel::Neighbours>()),
                 std::invalid_argument);
    PersonalizationSettingsModel::setAppServices(nullptr);
    PersonalizationSettingsModel card;
    EXPECT_FALSE(card.available());
    EXPECT_EQ(card.totalTerms(), 0);
}

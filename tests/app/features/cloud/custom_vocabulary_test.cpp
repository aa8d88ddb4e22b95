// The custom vocabulary: the term rules, importing, the record it keeps in the personalization
// store, the legacy preferences' one-time move, and a change that waits for the cloud while the
// account switches, which must reach neither account.
#include <QTemporaryDir>

#include "cloud_fixture.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "runtime/preferences_store.h"
#include "features/cloud/personalization_store.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/cloud/session_store_access.h"

using namespace firebase;
using firebase::testing::CloudFixture;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

struct TermCase {
    const char *name;
    QString term;
    const char *error;  // nullptr: accepted
};

TEST(VocabularyTerms, EachRuleGivesItsOwnText) {
    const QStringList existing = {QStringLiteral("quorum")};
    const TermCase cases[] = {
        {"empty", QStringLiteral("   "), "Term cannot be empty"},
        {"one_char", QStringLiteral("a"), "Term must be at least 2 characters"},
        {"two_chars_padded", QStringLiteral(" ab "), nullptr},
        {"fifty_one", QString(51, QLatin1Char('x')), "Term cannot exceed 50 characters"},
        {"fifty", QString(50, QLatin1Char('x')), nullptr},
        {"backtick", QStringLiteral("a`b"), "Term contains invalid characters"},
        {"tilde", QStringLiteral("a~b"), "Term contains invalid characters"},
        {"bracket", QStringLiteral("a]b"), "Term contains invalid characters"},
        {"other_case", QStringLiteral("Quorum"), "Term already exists"},
    };
    for (const auto &c : cases) {
        const auto error = validateVocabularyTerm(c.term, existing);
        if (c.error) {
            EXPECT_EQ(error, QString::fromLatin1(c.error)) << c.name;
        } else {
            EXPECT_FALSE(error) << c.name << ": " << error.value_or(QString()).toStdString();
        }
    }
    QStringList full;
    for (int i = 0; i < 100; ++i) full << QStringLiteral("term%1").arg(i);
    EXPECT_EQ(validateVocabularyTerm(QStringLiteral("new"), full), QStringLiteral("Maximum number of terms (100) reached"));
    EXPECT_EQ(parseVocabularyImportTerms(QStringLiteral("alpha, beta\nalpha,,gamma")), (QStringList{"alpha", "beta", "gamma"}));
    EXPECT_EQ(parseVocabularyImportTerms(QStringLiteral("Alpha,alpha")), (QStringList{"Alpha", "alpha"}));
}

class CustomVocabularyTest : public CloudFixture {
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
    }
    void TearDown() override {
        controller_.reset();
        RegionalFirestoreService::setApp(nullptr);
        PreferencesStore::setInstance(nullptr);
    }
    std::optional<PersonalizationRecord> record(const QString &uid) {
        return store_->readOne(uid, PersonalizationKind::Vocabulary, QStringLiteral("vocabulary"));
    }

    QTemporaryDir prefsDir_;
    std::unique_ptr<PreferencesStore> prefs_;
    std::unique_ptr<FirebaseApp> app_;
    QString uid_;
    std::unique_ptr<LocalSessionDatabase> access_;
    std::unique_ptr<PersonalizationStore> store_;
    std::unique_ptr<CustomVocabularyController> controller_;
};

TEST_F(CustomVocabularyTest, ImportingStoresEachTermOnceInADirtyRecord) {
    run(controller_->loadFromStore(uid_));
    EXPECT_TRUE(controller_->isHydrated());  // sync off: the local record counts at once
    const QVariantMap result = run(controller_->importFromString(QStringLiteral("alpha, beta\nalpha,,gamma")));
    EXPECT_EQ(result.value("addedCount").toInt(), 3);
    EXPECT_EQ(result.value("failedCount").toInt(), 0);
    const auto stored = record(uid_);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->dirty);
    EXPECT_EQ(stored->payload["terms"], Json({"alpha", "beta", "gamma"}));
    EXPECT_EQ(stored->payload["enabled"], true);
    EXPECT_EQ(controller_->terms(), (QStringList{"alpha", "beta", "gamma"}));

    EXPECT_EQ(run(controller_->importFromString(QStringLiteral(" \n "))).value("error").toString(),
              QStringLiteral("Import text cannot be empty"));
    EXPECT_EQ(run(controller_->importFromString(QStringLiteral(",,\n"))).value("error").toString(),
              QStringLiteral("No valid terms found"));
}

TEST_F(CustomVocabularyTest, ImportStopsAtOneHundredTerms) {
    run(controller_->loadFromStore(uid_));
    QStringList many;
    for (int i = 0; i < 120; ++i) many << QStringLiteral("word%1").arg(i);
    const QVariantMap result = run(controller_->importFromString(many.join(QLatin1Char(','))));
    EXPECT_EQ(result.value("addedCount").toInt(), 100);
    EXPECT_EQ(result.value("failedCount").toInt(), 0);
    EXPECT_EQ(controller_->getStatistics().value("remainingTermSlots").toInt(), 0);
    EXPECT_FALSE(controller_->getStatistics().value("canAddMoreTerms").toBool());
    EXPECT_FALSE(run(controller_->addTerm(QStringLiteral("extra"))));
    EXPECT_EQ(controller_->errorMessage(), QStringLiteral("Maximum number of terms (100) reached"));
}

TEST_F(CustomVocabularyTest, LegacyPreferencesMoveOnceAndSignOutResets) {
    prefs_->setBool(QStringLiteral("custom_vocabulary_enabled"), false);
    run(controller_->loadFromStore(uid_));
    const auto stored = record(uid_);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->dirty);
    EXPECT_EQ(stored->payload["terms"], Json::array());
    EXPECT_FALSE(controller_->isVocabularyEnabled());
    EXPECT_FALSE(prefs_->contains(QStringLiteral("custom_vocabulary_enabled")));
    EXPECT_TRUE(controller_->getVocabularyPrompt().isEmpty());

    ASSERT_TRUE(run(controller_->setVocabularyEnabled(true)));
    ASSERT_TRUE(run(controller_->addTerm(QStringLiteral(" Rozi "))));
    EXPECT_EQ(controller_->getVocabularyPrompt(), QStringLiteral("Rozi"));
    ASSERT_TRUE(run(controller_->setVocabularyEnabled(false)));
    EXPECT_TRUE(controller_->getVocabularyPrompt().isEmpty());
    EXPECT_EQ(controller_->getVocabularyForPostProcessing(), QStringLiteral("Rozi"));

    run(controller_->resetUserData());
    EXPECT_TRUE(controller_->terms().isEmpty());
    EXPECT_TRUE(controller_->isVocabularyEnabled());
}

TEST_F(CustomVocabularyTest, AnAccountSwitchDuringTheHydrationWaitWritesToNeitherAccount) {
    prefs_->setBool(QStringLiteral("cloudSyncEnabled"), true);  // sync on, nothing pulled yet
    run(controller_->loadFromStore(uid_));
    ASSERT_FALSE(controller_->isHydrated());
    QCoro::Task<bool> pending = controller_->addTerm(QStringLiteral("waiting"));

    run(app_->auth().signOut());
    run(controller_->resetUserData());
    const QString other = signIn(*app_, "bob@example.com");
    run(controller_->loadFromStore(other));

    const bool added = rozi::test::runTaskAdvancing(std::move(pending), [&] { clock_->advance(500ms); });
    EXPECT_FALSE(added);
    EXPECT_EQ(controller_->errorMessage(), QStringLiteral("Failed to add term"));
    EXPECT_FALSE(record(uid_));
    EXPECT_FALSE(record(other));
    EXPECT_TRUE(controller_->terms().isEmpty());
}

}  // namespace

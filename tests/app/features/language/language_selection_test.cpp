// The two language screens' state: the suggested language first, search through names and
// aliases, the first ten rows popping in, one selection at a time, and the meeting screen's
// heading split.
#include "features/language/language_selection_model.h"

#include "runtime/clock.h"

#include "support/run_task.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <qcoro/qcorosignal.h>

namespace {

LanguageSelectionModel::Environment device(QString locale, std::optional<QString> region = std::nullopt,
                                           std::optional<QString> appLanguage = std::nullopt) {
    LanguageSelectionModel::Environment e;
    e.deviceLocale = [locale] { return locale; };
    e.deviceRegion = [region] { return region; };
    e.chosenAppLanguage = [appLanguage] { return appLanguage; };
    return e;
}

QString firstCode(const LanguageSelectionModel &m) { return m.rows().first().toMap().value("code").toString(); }

TEST(AppScreensLanguageSelection, TheDevicesLanguageComesFirstAsSuggested) {
    struct Case {
        const char *mode;
        QString locale;
        std::optional<QString> region;
        std::optional<QString> appLanguage;
        QString first;
        QString second;  // "" when not checked
    } cases[] = {
        {"app", "pt_PT", std::nullopt, std::nullopt, "pt-PT", ""},
        {"app", "en_US", QString("NZ"), std::nullopt, "en-GB", ""},
        {"meeting", "en_US", std::nullopt, QString("pt-BR"), "pt", "en"},
        {"meeting", "de_AT", std::nullopt, std::nullopt, "de", "en"},
    };
    for (const Case &c : cases) {
        LanguageSelectionModel m(device(c.locale, c.region, c.appLanguage));
        m.setMode(c.mode);
        const QVariantList rows = m.rows();
        ASSERT_FALSE(rows.isEmpty());
        EXPECT_EQ(firstCode(m), c.first) << c.mode << " " << c.locale.toStdString();
        EXPECT_TRUE(rows.first().toMap().value("suggested").toBool());
        EXPECT_FALSE(rows.at(1).toMap().value("suggested").toBool());
        if (!c.second.isEmpty()) EXPECT_EQ(rows.at(1).toMap().value("code").toString(), c.second);
    }
    LanguageSelectionModel pt(device("pt_PT"));
    EXPECT_EQ(pt.rows().first().toMap().value("nativeName").toString(), "Português (Portugal)");
}

TEST(AppScreensLanguageSelection, SearchThroughNamesAndAliases) {
    struct Case {
        const char *mode;
        QString query;
        QStringList codes;
    } cases[] = {
        {"app", "brasil", {"pt-BR"}},
        {"app", "brit", {"en-GB"}},
        {"app", "qqqq", {}},
        {"meeting", "english", {"en"}},
        {"meeting", "america", {"en"}},
        {"meeting", "britain", {"en"}},
        {"meeting", "port", {"pt"}},
    };
    for (const Case &c : cases) {
        LanguageSelectionModel m(device("fr_FR"));
        m.setMode(c.mode);
        m.setQuery(c.query);
        EXPECT_EQ(m.visibleCodes(), c.codes) << c.mode << " " << c.query.toStdString();
    }
    LanguageSelectionModel m(device("fr_FR"));
    m.setMode("meeting");
    m.setQuery("uk");
    QStringList uk = m.visibleCodes();
    uk.sort();
    EXPECT_EQ(uk, (QStringList{"en", "uk"}));
    m.setQuery("");
    EXPECT_EQ(m.rows().size(), 37);
    EXPECT_TRUE(m.visibleCodes().contains("zh-HK"));
    EXPECT_FALSE(m.visibleCodes().contains("en-GB"));
}

TEST(AppScreensLanguageSelection, OnlyTheFirstTenRowsPopInAndOnlyWithoutAQuery) {
    LanguageSelectionModel m(device("en_US"));
    const QVariantList rows = m.rows();
    ASSERT_EQ(rows.size(), 50);
    for (int i = 0; i < rows.size(); ++i) EXPECT_EQ(rows.at(i).toMap().value("popIndex").toInt(), i < 10 ? i : -1);
    m.setQuery("e");
    for (const QVariant &row : m.rows()) EXPECT_EQ(row.toMap().value("popIndex").toInt(), -1);
}

TEST(AppScreensLanguageSelection, EveryLanguageOfBothTablesHasItsFlag) {
    for (const char *mode : {"app", "meeting"}) {
        LanguageSelectionModel m(device("en_US"));
        m.setMode(mode);
        for (const QVariant &row : m.rows()) {
            const QString icon = row.toMap().value("icon").toString();
            EXPECT_TRUE(icon.startsWith("qrc:/Rozi/assets/images/language-icons/")) << row.toMap().value("code").toString().toStdString();
        }
    }
}

class Gate : public QObject {
    Q_OBJECT
public:
    void open() {
        opened_ = true;
        emit opened();
    }
    bool opened_ = false;
signals:
    void opened();
};

QCoro::Task<void> waitFor(Gate *raw) {
    QPointer<Gate> gate(raw);
    while (gate && !gate->opened_) co_await qCoro(gate.data(), &Gate::opened);
}

TEST(AppScreensLanguageSelection, ADoubleTapSelectsOnceAndAFailureAllowsAnotherTap) {
    ScopedVirtualClock clock;
    Gate gate;
    QStringList stored;
    bool fail = false;
    LanguageSelectionModel::Environment e = device("en_US");
    e.select = [&](QString, QString code) -> QCoro::Task<void> {
        stored << code;
        co_await waitFor(&gate);
        if (fail) throw std::runtime_error("offline");
    };
    LanguageSelectionModel m(e);
    QSignalSpy selected(&m, &LanguageSelectionModel::selected);
    auto first = m.selectLanguage("de");
    auto second = m.selectLanguage("fr");
    EXPECT_TRUE(m.selecting());
    gate.open();
    rozi::test::runTask(std::move(first));
    rozi::test::runTask(std::move(second));
    EXPECT_EQ(stored, QStringList{"de"});
    EXPECT_EQ(selected.count(), 1);
    EXPECT_FALSE(m.selecting());

    fail = true;
    EXPECT_THROW(rozi::test::runTask(m.selectLanguage("es")), std::runtime_error);
    EXPECT_FALSE(m.selecting());
    fail = false;
    rozi::test::runTask(m.selectLanguage("it"));
    EXPECT_EQ(stored, (QStringList{"de", "es", "it"}));
}

TEST(AppScreensLanguageSelection, TheMeetingHeadingSplitsAfterItsFirstExclamationMark) {
    struct Case {
        QString text;
        QString leadIn;
        QString heading;
    } cases[] = {
        {"Nice to meet you, Ana! What language are your meetings in?", "Nice to meet you, Ana!",
         "What language are your meetings in?"},
        {"What language will your conversations be in?", "", "What language will your conversations be in?"},
        {"Only at the end!", "", "Only at the end!"},
        {"!Leading", "", "!Leading"},
    };
    for (const Case &c : cases) {
        const QVariantMap parts = LanguageSelectionModel::splitHeading(c.text);
        EXPECT_EQ(parts.value("leadIn").toString(), c.leadIn) << c.text.toStdString();
        EXPECT_EQ(parts.value("heading").toString(), c.heading) << c.text.toStdString();
    }
}

}  // namespace

#include "language_selection_test.moc"

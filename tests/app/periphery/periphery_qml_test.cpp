// The periphery's QML: the update banner, the prompt view and the engagement prompts load
// offscreen without warnings, and the prompt view carries a prompt's answer back.
#include "services/session_list_delete_audio_question.h"
#include "utils/modal_prompt_host.h"

#include "../components/qml_loader.h"
#include "support/run_task.h"

#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The visible item named `name` anywhere in the window's visual tree (popups included).
QQuickItem *findVisible(QQuickItem *item, const QString &name) {
    // Accepting null lets callers pass an item that may not exist.
    if (!item) return nullptr;
    // isVisible() also takes the ancestors into account, and the width check passes over items not
    // laid out yet. A match by name that fails these tests does not end the search: its children
    // and siblings are still visited.
    if (item->objectName() == name && item->isVisible() && item->width() > 0) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findVisible(child, name)) return found;
    return nullptr;
}

// The qml text is a single child element; the test wraps it in an Item, so it needs no imports or
// root of its own.
struct QmlCase {
    const char *name;
    const char *qml;
};

// Makes gtest print the case name instead of the struct's raw bytes. It has to be in the namespace
// of QmlCase to be found.
void PrintTo(const QmlCase &c, std::ostream *os) { *os << c.name; }

// The names become test name suffixes, so they must be unique and made of letters, digits and
// underscores.
const QmlCase kQmlCases[] = {
    {"update_banner_expanded", "UpdateNotificationBanner { expanded: true; width: 240 }"},
    {"update_banner_compact", "UpdateNotificationBanner { expanded: false; width: 56 }"},
    {"prompt_view", "ModalPromptView { anchors.fill: parent }"},
    {"rating_prompt", "RatingPromptDialog { width: 440; sessionCount: 31; ratedInStore: true }"},
    {"rating_prompt_reduced_motion", "RatingPromptDialog { width: 440; sessionCount: 1; reduceMotion: true }"},
    {"referral_prompt", "ReferralPromptDialog { width: 440; sessionCount: 25 }"},
    {"referral_prompt_still_mascot", "ReferralPromptDialog { width: 440; reduceMotion: true }"},
    {"review_tile", "RateRoziTile { width: 400 }"},
    {"g2_review_tile", "RateRoziTile { width: 400; g2: true }"},
};

class AppPeripheryQml : public ::testing::TestWithParam<QmlCase> {};

TEST_P(AppPeripheryQml, LoadsWithoutWarnings) {
    // Created before loading, so warnings from parsing and the first bindings are caught. The
    // inner block below destroys the QML before the check, which adds those from tear-down.
    QmlWarningCollector warnings;
    {
        LoadedQml loaded = loadQml(QStringLiteral("Item {\n%1\n}").arg(QString::fromUtf8(GetParam().qml)));
        ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
        // Runs the event loop for 50 ms of real time, so delayed work and the first animation
        // frames can raise their warnings.
        QTest::qWait(50);
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(AppPeriphery, AppPeripheryQml, ::testing::ValuesIn(kQmlCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppPeripheryPromptView, AnswersTheChoiceAndCountsAClickOutsideAsNone) {
    // The host is one object for the whole process; the reset drops prompts and views left by an
    // earlier test.
    ModalPromptHost::instance().resetForTesting();
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(QStringLiteral("Item { ModalPromptView { anchors.fill: parent } }"));
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    ASSERT_TRUE(ModalPromptHost::instance().hasView());

    // The task is held, not awaited: it completes only with an answer, and that answer comes from
    // the press further down.
    auto referral = ModalPromptHost::instance().show(QStringLiteral("referral"), {{QStringLiteral("sessionCount"), 21}});
    QQuickItem *share = nullptr;
    // The prompt's items appear on a later event-loop turn, so the button is searched for until it
    // is there and has a size.
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        share = findVisible(loaded.window->contentItem(), QStringLiteral("referralPromptShare"));
        return share != nullptr;
    }));
    QMetaObject::invokeMethod(share, "clicked");
    EXPECT_EQ(rozi::test::runTask(std::move(referral)), QStringLiteral("shareTapped"));

    // Asked after the first prompt has answered, through the same view. Each kind of prompt has
    // its own answer strings: "shareTapped" above, "no" here.
    auto reset = ModalPromptHost::instance().show(QStringLiteral("deviceIdReset"),
                                                  {{QStringLiteral("title"), QStringLiteral("Device ID Reset")}});
    QQuickItem *cancel = nullptr;
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        cancel = findVisible(loaded.window->contentItem(), QStringLiteral("deviceIdResetCancel"));
        return cancel != nullptr;
    }));
    QMetaObject::invokeMethod(cancel, "clicked");
    EXPECT_EQ(rozi::test::runTask(std::move(reset)), QStringLiteral("no"));
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

}  // namespace

TEST(AppPeripheryPromptView, TheAudioQuestionOfASessionDeletionAnswersTheChosenButton) {
    ModalPromptHost::instance().resetForTesting();
    // No window: nobody can be asked, and the caller keeps the recordings.
    EXPECT_EQ(rozi::test::runTask(session_list_delete_audio_question::ask()), std::nullopt);

    // The view is loaded only now, because the question above had to be asked with none present.
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(QStringLiteral("Item { ModalPromptView { anchors.fill: parent } }"));
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    struct Case {
        const char *button;
        bool deleteAudio;
    };
    // Both answers go through one view, which also shows that it can ask again after closing.
    for (const Case &c : {Case{"deleteAudioFileDelete", true}, Case{"deleteAudioFileKeep", false}}) {
        SCOPED_TRACE(c.button);
        auto asking = session_list_delete_audio_question::ask();
        QQuickItem *button = nullptr;
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            button = findVisible(loaded.window->contentItem(), QString::fromLatin1(c.button));
            return button != nullptr;
        }));
        EXPECT_EQ(button->property("text").toString(), c.deleteAudio ? QStringLiteral("Delete Audio") : QStringLiteral("Keep Audio"));
        QMetaObject::invokeMethod(button, "clicked");
        // Keeping the audio answers an optional that holds false, which is not the same as the
        // empty optional of a question nobody could be asked.
        EXPECT_EQ(rozi::test::runTask(std::move(asking)), std::optional<bool>(c.deleteAudio));
        // The answer can arrive before the prompt has closed. Without this wait the second
        // question could meet the first one still open.
        ASSERT_TRUE(rozi::test::spinUntil([&] { return !ModalPromptHost::instance().isOpen(); }));
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

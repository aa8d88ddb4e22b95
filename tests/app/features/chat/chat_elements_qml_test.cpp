// The chat elements load offscreen, light and dark, without warnings: the message element in each
// of its states, the chips, the message field and the input panel; and the element shows an
// answer's image as its words, never as an image, and a deeply nested answer with its lists
// flattened at the bound; the input panel keeps its prompt chips made through a resize.
#include "support/qml_loader.h"

#include "ui/controls/markdown_rich_text.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

QQuickItem *findNamed(QQuickItem *item, const QString &name) {
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findNamed(child, name)) return found;
    return nullptr;
}

struct QmlCase {
    const char *name;
    const char *qml;
};

void PrintTo(const QmlCase &c, std::ostream *os) { *os << c.name; }

const QmlCase kQmlCases[] = {
    {"answer_with_markdown",
     "ChatMessageWidget { width: 600; item: ({question: 'What?', answer: '**Yes**, see [x](https://x.example)\\n\\n- a\\n- b',"
     " timestamp: 1700000000000, followUps: ['Why?']}); followUps: ['Why?']; offersFollowUps: true }"},
    {"loading_without_text", "ChatMessageWidget { width: 600; isLoading: true; item: ({question: 'Q'}) }"},
    {"retrying_partial",
     "ChatMessageWidget { width: 600; isLoading: true; text: 'Part'; item: ({question: 'Q', retryAttempt: 2, maxRetries: 5}) }"},
    {"system_message", "ChatMessageWidget { width: 360; item: ({isSystemMessage: true, answer: 'Tip', revealedText: 'Ti'}) }"},
    {"follow_up_chips", "FollowUpChips { width: 400; followUps: ['a', 'b', 'c', 'd'] }"},
    {"follow_up_chips_reduced_motion", "FollowUpChips { width: 400; reducedMotion: true; followUps: ['a'] }"},
    {"prompt_chip", "PromptChip { label: 'Summarize key points' }"},
    {"message_input", "ChatMessageInput { width: 300 }"},
    {"input_panel_default_prompts", "ChatInputPanel { width: 500 }"},
    {"input_panel_narrow", "ChatInputPanel { width: 200; quickPrompts: [{label: 'A very long quick prompt label indeed'}] }"},
    {"input_panel_follow_ups", "ChatInputPanel { width: 500; followUps: ['Who?', 'When?']; followUpSource: 'r1' }"},
};

struct ThemedCase {
    QmlCase qml;
    bool dark;
};

std::vector<ThemedCase> themedCases() {
    std::vector<ThemedCase> out;
    for (const QmlCase &c : kQmlCases) out.push_back({c, false}), out.push_back({c, true});
    return out;
}

class ChatElementsQml : public ::testing::TestWithParam<ThemedCase> {};

TEST_P(ChatElementsQml, LoadsWithoutWarnings) {
    QmlWarningCollector warnings;
    {
        LoadedQml loaded = loadQml(QStringLiteral("Item {\nwidth: 640; height: 480\nComponent.onCompleted: ComponentTheme.dark = %1\n%2\n}")
                                       .arg(GetParam().dark ? "true" : "false", QString::fromUtf8(GetParam().qml.qml)));
        ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
        QTest::qWait(50);
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(ChatElements, ChatElementsQml, ::testing::ValuesIn(themedCases()), [](const auto &info) {
    return std::string(info.param.qml.name) + (info.param.dark ? "_dark" : "_light");
});

TEST(ChatElements, AnAnswersImageIsShownAsItsWordsAndStreamingTextStaysPlain) {
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(QStringLiteral(
        "Item { width: 600; height: 400\n"
        "ChatMessageWidget { objectName: 'done'; width: 600; item: ({question: 'Q', answer: 'See ![the chart](https://t.example/p.png) <b>x</b>'}) }\n"
        "ChatMessageWidget { objectName: 'streaming'; y: 200; width: 600; isLoading: true; text: '**half'; item: ({question: 'Q'}) } }"));
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    auto *root = qobject_cast<QQuickItem *>(loaded.root.get());
    ASSERT_TRUE(root);
    QQuickItem *done = findNamed(findNamed(root, QStringLiteral("done")), QStringLiteral("chatAnswerText"));
    QQuickItem *streaming = findNamed(findNamed(root, QStringLiteral("streaming")), QStringLiteral("chatAnswerText"));
    ASSERT_TRUE(done && streaming);
    // A finished answer is laid in when the window polishes its items.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done->property("text").toString().contains(QStringLiteral("the chart")); }));
    const QString html = done->property("text").toString();
    EXPECT_TRUE(html.contains(QStringLiteral("the chart"))) << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("<img"), Qt::CaseInsensitive)) << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("<b>x"))) << html.toStdString();
    EXPECT_EQ(streaming->property("text").toString(), QStringLiteral("**half"));
    // A loading exchange offers no copy control yet.
    QQuickItem *copy = findNamed(findNamed(root, QStringLiteral("streaming")), QStringLiteral("chatCopyButton"));
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->isVisible());
}

}  // namespace

#include <QClipboard>
#include <QGuiApplication>

namespace {

TEST(ChatElements, CopyPutsTheShareTextOnTheClipboardAndAFollowUpTapDismissesTheChipsForGood) {
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(QStringLiteral(
        "Item { width: 600; height: 400; property string asked\n"
        "ChatMessageWidget { objectName: 'message'; width: 600; offersFollowUps: true\n"
        "  followUps: ['One?', 'Two?', 'Three?', 'Four?']\n"
        "  item: ({question: '  Why?  ', answer: 'It is **big** and `fast`.', followUps: ['One?', 'Two?', 'Three?', 'Four?']})\n"
        "  onFollowUpTapped: question => parent.asked = question } }"));
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    auto *root = qobject_cast<QQuickItem *>(loaded.root.get());
    ASSERT_TRUE(root);
    QQuickItem *message = findNamed(root, QStringLiteral("message"));
    ASSERT_TRUE(message);

    QQuickItem *copy = findNamed(message, QStringLiteral("chatCopyButton"));
    ASSERT_TRUE(copy && copy->isVisible());
    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(QMetaObject::invokeMethod(copy, "clicked"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Why?\n\nIt is big and fast."));
    EXPECT_TRUE(message->property("copied").toBool());

    QQuickItem *chips = findNamed(message, QStringLiteral("chatMessageFollowUps"));
    ASSERT_TRUE(chips && chips->isVisible());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(findNamed(chips, QStringLiteral("follow-up-chip-%1").arg(i))) << i;
    EXPECT_FALSE(findNamed(chips, QStringLiteral("follow-up-chip-3")));
    ASSERT_TRUE(QMetaObject::invokeMethod(findNamed(chips, QStringLiteral("follow-up-chip-1")), "tapped"));
    EXPECT_EQ(root->property("asked").toString(), QStringLiteral("Two?"));
    EXPECT_FALSE(chips->isVisible());
    // A redraw of the same exchange keeps them away.
    message->setProperty("followUps", QStringList{QStringLiteral("One?")});
    EXPECT_FALSE(chips->isVisible());
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

}  // namespace

#include "support/virtual_animation_driver.h"

namespace {

using std::chrono::milliseconds;

bool tappable(QQuickItem *chips, int index) {
    QQuickItem *chip = findNamed(chips, QStringLiteral("follow-up-chip-%1").arg(index));
    return chip && chip->property("tapEnabled").toBool();
}

// Chip i starts 60 × i ms after the row shows and counts taps once its 320 ms ease-out fade is
// past 0.99: about 371 ms for the third chip. With reduced motion all come in within 150 ms.
TEST(ChatElements, FollowUpChipsTakeTapsOnlyOnceTheyHaveComeIn) {
    struct Case {
        bool reducedMotion;
        int before;  // ms at which the third chip still ignores taps
        int after;   // ms by which every chip takes them
    };
    for (const Case c : {Case{false, 352, 400}, Case{true, 100, 160}}) {
        ScopedVirtualAnimationClock clock;
        QmlWarningCollector warnings;
        LoadedQml loaded = loadQml(QStringLiteral("Item { width: 600; height: 200\n"
                                                  "FollowUpChips { objectName: 'chips'; width: 600; reducedMotion: %1;"
                                                  " followUps: ['a', 'b', 'c', 'd'] } }")
                                       .arg(c.reducedMotion ? "true" : "false"));
        ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
        QQuickItem *chips = findNamed(qobject_cast<QQuickItem *>(loaded.root.get()), QStringLiteral("chips"));
        ASSERT_TRUE(chips);
        EXPECT_FALSE(findNamed(chips, QStringLiteral("follow-up-chip-3")));
        clock->advance(milliseconds(c.before));
        EXPECT_FALSE(tappable(chips, 2)) << c.reducedMotion;
        clock->advance(milliseconds(c.after - c.before));
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(tappable(chips, i)) << c.reducedMotion << " chip " << i;
        if (c.reducedMotion) {
            QQuickItem *halo = findNamed(chips, QStringLiteral("follow-up-halo-0"));
            ASSERT_TRUE(halo);
            EXPECT_FALSE(halo->isVisible());
        }
        clock->advance(milliseconds(2000));
        EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
    }
}

}  // namespace

namespace {

// Without quick prompts the panel offers the three default prompts, each sent as the question;
// a field of blanks leaves the send button faint.
TEST(ChatElements, TheDefaultPromptsSendTheirLabelAndBlankTextLeavesSendFaint) {
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(QStringLiteral("Item { width: 600; height: 300; property var sent: []\n"
                                              "ChatInputPanel { objectName: 'panel'; width: 600; text: '   '\n"
                                              "  onSend: text => parent.sent = parent.sent.concat([text]) } }"));
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    auto *root = qobject_cast<QQuickItem *>(loaded.root.get());
    QQuickItem *panel = findNamed(root, QStringLiteral("panel"));
    ASSERT_TRUE(panel);
    EXPECT_FALSE(panel->property("hasText").toBool());
    QQuickItem *second = findNamed(panel, QStringLiteral("chatSuggestedPrompt_1"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->property("label").toString(), QStringLiteral("Key decisions"));
    ASSERT_TRUE(QMetaObject::invokeMethod(second, "tapped"));
    EXPECT_EQ(root->property("sent").toStringList(), QStringList{QStringLiteral("Key decisions")});
    // The more button opens the prompts from the keyboard too: Space, Return and Enter.
    QQuickItem *more = findNamed(panel, QStringLiteral("chatMoreButton"));
    ASSERT_TRUE(more);
    QSignalSpy shown(panel, SIGNAL(showPrompts()));
    more->forceActiveFocus();
    ASSERT_TRUE(more->hasActiveFocus());
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) QTest::keyClick(loaded.window.get(), key);
    EXPECT_EQ(shown.count(), 3);
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// A resize that moves prompt chips to another row keeps them made and only places them again:
// rows made per placing made every chip again whenever the placing changed, and in the chat
// column, which is made asynchronously, a chip still being made lost its row under it.
TEST(ChatElements, AResizePlacesThePromptChipsAgainWithoutMakingThemAgain) {
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(QStringLiteral("Item { width: 900; height: 300\n"
                                              "ChatInputPanel { objectName: 'panel'; width: 900 } }"));
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    QQuickItem *panel = findNamed(loaded.rootItem(), QStringLiteral("panel"));
    ASSERT_TRUE(panel);
    const auto chip = [&](int index) { return findNamed(panel, QStringLiteral("chatSuggestedPrompt_%1").arg(index)); };
    const auto top = [&](QQuickItem *item) { return item->mapToItem(panel, QPointF(0, 0)).y(); };
    const auto settle = [] {
        QTest::qWait(20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(chip(i)) << i;
        EXPECT_TRUE(chip(i)->isVisible()) << i;
    }
    // Every item the panel holds once it is made, shown or not.
    std::vector<QPointer<QQuickItem>> made;
    const std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
        made.emplace_back(item);
        for (QQuickItem *child : item->childItems()) collect(child);
    };
    collect(panel);
    const auto madeFirst = [&](QQuickItem *item) {
        return std::any_of(made.begin(), made.end(), [item](const QPointer<QQuickItem> &m) { return m.data() == item; });
    };
    EXPECT_EQ(top(chip(2)), top(chip(0)));
    for (int width : {880, 860, 300, 890}) {
        panel->setWidth(width);
        settle();
        EXPECT_TRUE(std::none_of(made.begin(), made.end(), [](const QPointer<QQuickItem> &m) { return m.isNull(); }))
            << "items went at width " << width;
        // A chip the placing leaves out is hidden, not gone.
        for (int i = 0; i < 3; ++i)
            if (QQuickItem *shown = chip(i)) EXPECT_TRUE(madeFirst(shown)) << "chip " << i << " made again at width " << width;
        if (width == 300) {
            // Narrow, the second prompt goes to the second row, with the more button after it.
            ASSERT_TRUE(chip(0) && chip(1));
            EXPECT_GT(top(chip(1)), top(chip(0)));
            QQuickItem *more = findNamed(panel, QStringLiteral("chatMoreButton"));
            ASSERT_TRUE(more);
            EXPECT_TRUE(more->isVisible());
            EXPECT_EQ(top(more), top(chip(1)));
        } else {
            ASSERT_TRUE(chip(2)) << "width " << width;
            EXPECT_EQ(top(chip(2)), top(chip(0))) << "width " << width;
        }
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// The deepest list level a view's document lays out.
int deepestListLevel(QQuickItem *edit) {
    int deepest = 0;
    const QTextDocument *document = edit->property("textDocument").value<QQuickTextDocument *>()->textDocument();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (const QTextList *list = block.textList()) deepest = std::max(deepest, list->format().indent());
        deepest = std::max(deepest, block.blockFormat().indent());
    }
    return deepest;
}

// An answer nested 300 lists deep is laid out with its lists flattened at the bound; the same
// element streaming again shows its streamed text plain, and the finished answer comes back.
TEST(ChatElements, ADeeplyNestedAnswerIsLaidOutFlattenedAndStreamedTextStaysPlain) {
    QmlWarningCollector warnings;
    QString staircase;
    for (int i = 0; i < 300; ++i) staircase += QString(2 * i, u' ') + QStringLiteral("- item %1\n").arg(i);
    LoadedQml loaded = loadQml(QStringLiteral("ChatMessageWidget { width: 600 }"));
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    loaded.root->setProperty("item", QVariantMap{{QStringLiteral("question"), QStringLiteral("Q")}, {QStringLiteral("answer"), staircase}});
    QQuickItem *answer = findNamed(loaded.rootItem(), QStringLiteral("chatAnswerText"));
    ASSERT_TRUE(answer);
    const auto finished = [&] { return answer->property("text").toString().contains(QStringLiteral("item 299")); };
    ASSERT_TRUE(QTest::qWaitFor(finished));
    EXPECT_EQ(deepestListLevel(answer), kMaxMarkdownNesting);

    loaded.root->setProperty("text", QStringLiteral("**half"));
    loaded.root->setProperty("isLoading", true);
    QTest::qWait(50);
    EXPECT_EQ(answer->property("text").toString(), QStringLiteral("**half"));

    loaded.root->setProperty("isLoading", false);
    ASSERT_TRUE(QTest::qWaitFor(finished));
    EXPECT_EQ(deepestListLevel(answer), kMaxMarkdownNesting);
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

}  // namespace

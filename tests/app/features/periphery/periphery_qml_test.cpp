// The periphery's QML: the update banner, the prompt view and the engagement prompts load
// offscreen without warnings, and the prompt view carries a prompt's answer back.
#include "features/periphery/prompt_throttle.h"
#include "features/sessions/session_list_delete_audio_question.h"
#include "features/periphery/modal_prompt_host.h"
#include "shell/engagement_prompt_wiring.h"

#include "support/qml_loader.h"
#include "support/run_task.h"

#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The visible item named `name` anywhere in the window's visual tree (popups included).
QQuickItem *findVisible(QQuickItem *item, const QString &name) {
    if (!item) return nullptr;
    // `isVisible` also takes hidden ancestors into account. Requiring a width skips items that
    // exist but have not been laid out, which is why callers poll this function after opening a
    // prompt instead of calling it once.
    if (item->objectName() == name && item->isVisible() && item->width() > 0) return item;
    // Walks `childItems`, the visual children, and not the QObject children. An open popup is
    // found because its content is placed in the window's overlay, which belongs to the visual
    // tree.
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findVisible(child, name)) return found;
    return nullptr;
}

struct QmlCase {
    const char *name;
    const char *qml;
};

void PrintTo(const QmlCase &c, std::ostream *os) { *os << c.name; }

// Each snippet is pasted into an `Item { }`, so it has to be valid as a child declaration there.
// The names become test names and may contain only letters, digits and underscores.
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
    {"whisper_large_upgrade_prompt", "ModelUpgradePromptDialog { width: 440; model: \"whisperLarge\" }"},
    {"nemotron_upgrade_prompt", "ModelUpgradePromptDialog { width: 440; model: \"nemotronMultilingual\"; showClose: false }"},
    // A speech provider's form with one field of every kind, over a stand-in of the page model.
    {"speech_provider_form",
     "SpeechProviderConfigForm { width: 480; model: QtObject {\n"
     "signal valuesChanged()\n"
     "property var configFields: ["
     "  {key: 'n', type: 'number', label: 'Limit *', title: 'Limit', description: 'Minutes', group: '', options: []},"
     "  {key: 't', type: 'text', label: 'Name', title: 'Name', description: 'A name', group: '', options: []},"
     "  {key: 'p', type: 'password', label: 'Secret', title: 'Secret', description: '', group: '', options: []},"
     "  {key: 'd', type: 'dropdown', label: 'Model *', title: 'Model', description: '', group: '',"
     "   options: [{value: 'a', label: 'A'}, {value: 'b', label: 'B'}]},"
     "  {key: 'g', type: 'toggle', label: 'On', title: 'On', description: 'Switch', group: '', options: []},"
     "  {key: 's', type: 'slider', label: 'Level', title: 'Level', description: 'How much', group: '', options: []},"
     "  {key: 'vadEnabled', type: 'toggle', label: 'VAD', title: 'VAD', description: '', group: 'vad', options: []},"
     "  {key: 'vadThreshold', type: 'slider', label: 'Sens', title: 'Sens', description: '', group: 'vad', options: []}]\n"
     "function fieldValue(k) { return k === 'd' ? 'b' : k === 's' ? 0.25 : k === 'n' ? 5 : true }\n"
     "function fieldText(k) { return k === 'n' ? '5' : '' }\n"
     "function fieldErrorText(k) { return k === 't' ? 'This field is required' : '' }\n"
     "function setFieldValue(k, v, save) {}\n"
     "function setFieldText(k, t) {}\n} }"},
};

class AppPeripheryQml : public ::testing::TestWithParam<QmlCase> {};

TEST_P(AppPeripheryQml, LoadsWithoutWarnings) {
    // Created before the loading starts, so that warnings given while the component is being built
    // are collected too.
    QmlWarningCollector warnings;
    {
        // The inner scope destroys the loaded scene before the warnings are read. Bindings that
        // break while the scene is torn down therefore fail the test as well.
        LoadedQml loaded = loadQml(QStringLiteral("Item {\n%1\n}").arg(QString::fromUtf8(GetParam().qml)));
        ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
        // Runs the event loop briefly, so that timers, delayed bindings and animations started on
        // loading get a chance to warn.
        QTest::qWait(50);
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(AppPeriphery, AppPeripheryQml, ::testing::ValuesIn(kQmlCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Each alert keeps its message and buttons off the dialog's sides and bottom.
TEST(AppPeripheryPromptView, AlertsKeepTheirTextAndButtonsOffTheEdges) {
    // The host is a single instance shared by the whole process, so whatever an earlier test left
    // in it has to be cleared before a view is loaded.
    ModalPromptHost::instance().resetForTesting();
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(QStringLiteral("Item { width: 1224; height: 765; ModalPromptView { anchors.fill: parent }\n"
                                              "Component.onCompleted: RoziLayout.checkScreenSize(1224) }"));
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    // The same width as the one passed to `checkScreenSize` in the snippet, so the layout rules
    // and the real window agree.
    loaded.window->resize(1224, 765);
    struct Case {
        const char *kind;
        const char *first;  // the left button
        const char *last;   // the right button
    };
    // The three kinds share one set of arguments, although they use different keys for their
    // button labels, such as "confirm" and "reset".
    for (const Case c : {Case{"confirmAction", "confirmActionCancel", "confirmActionConfirm"},
                         Case{"deviceIdReset", "deviceIdResetCancel", "deviceIdResetConfirm"},
                         Case{"deleteAudioFile", "deleteAudioFileKeep", "deleteAudioFileDelete"}}) {
        SCOPED_TRACE(c.kind);
        const QVariantMap arguments{{QStringLiteral("title"), QStringLiteral("Upload this session")},
                                    {QStringLiteral("message"), QStringLiteral("A message long enough to wrap onto a second line "
                                                                               "inside the dialog, as the real ones do.")},
                                    {QStringLiteral("confirm"), QStringLiteral("Continue")},
                                    {QStringLiteral("cancel"), QStringLiteral("Cancel")},
                                    {QStringLiteral("reset"), QStringLiteral("Reset")}};
        // The task stays pending until a button is pressed. It is kept here and awaited only at
        // the end of the round; waiting for it now would block, since nobody has clicked yet.
        auto answer = ModalPromptHost::instance().show(QString::fromLatin1(c.kind), arguments);
        QQuickItem *first = nullptr, *last = nullptr, *modal = nullptr;
        const bool laidOut = rozi::test::spinUntil([&] {
            first = findVisible(loaded.window->contentItem(), QString::fromLatin1(c.first));
            last = findVisible(loaded.window->contentItem(), QString::fromLatin1(c.last));
            // Climbs from the left button to the dialog that encloses it, so that the measurements
            // below refer to this dialog and not to the window. If the button has not appeared,
            // `modal` stays null and the polling goes on.
            modal = first;
            while (modal && modal->objectName() != QLatin1String("roziModal")) modal = modal->parentItem();
            return last && modal && modal->width() > 0;
        });
        ASSERT_TRUE(laidOut) << (modal ? modal->width() : -1.0) << " " << loaded.window->width();
        QQuickItem *body = findVisible(modal, QStringLiteral("roziModalBody"));
        ASSERT_TRUE(body);
        // Both rectangles are converted into the dialog's coordinates, since each item's own
        // position is relative to its direct parent. In a dialog 440 wide, for example, the body
        // must lie between 16 and 424.
        const QRectF bodyRect = body->mapRectToItem(modal, QRectF(0, 0, body->width(), body->height()));
        const QRectF lastRect = last->mapRectToItem(modal, QRectF(0, 0, last->width(), last->height()));
        EXPECT_GE(bodyRect.left(), 16);
        EXPECT_LE(bodyRect.right(), modal->width() - 16);
        EXPECT_LE(lastRect.right(), modal->width() - 16);
        EXPECT_LE(lastRect.bottom(), modal->height() - 16);
        EXPECT_GE(first->mapToItem(modal, QPointF()).x(), 16);
        // Emits the button's signal directly, so no mouse position or hit test is involved.
        QMetaObject::invokeMethod(first, "clicked");
        // Waiting for the answer ends this prompt before the next round opens another one. The
        // answer itself is not checked here.
        rozi::test::runTask(std::move(answer));
    }
}

TEST(AppPeripheryPromptView, AnswersTheChoiceAndCountsAClickOutsideAsNone) {
    ModalPromptHost::instance().resetForTesting();
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(QStringLiteral("Item { ModalPromptView { anchors.fill: parent } }"));
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    // Loading a `ModalPromptView` is enough to register it with the host; without a view there is
    // nothing to show the prompts below.
    ASSERT_TRUE(ModalPromptHost::instance().hasView());

    auto referral = ModalPromptHost::instance().show(QStringLiteral("referral"), {{QStringLiteral("sessionCount"), 21}});
    QQuickItem *share = nullptr;
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        share = findVisible(loaded.window->contentItem(), QStringLiteral("referralPromptShare"));
        return share != nullptr;
    }));
    // "Tell a friend" with the share icon after the label.
    QQuickItem *label = findVisible(share, QStringLiteral("referralPromptShareLabel"));
    QQuickItem *icon = findVisible(share, QStringLiteral("referralPromptShareIcon"));
    ASSERT_TRUE(label && icon);
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("Tell a friend"));
    // The icon has to start at or after the label's right edge. Both positions are mapped into the
    // button, because the two items may have different parents.
    EXPECT_GE(icon->mapToItem(share, QPointF()).x(), label->mapToItem(share, QPointF()).x() + label->width());
    QMetaObject::invokeMethod(share, "clicked");
    // `show` gives back the name of the choice as a string, and each kind of prompt has its own
    // set: "shareTapped" here, "no" for the cancelled reset below.
    EXPECT_EQ(rozi::test::runTask(std::move(referral)), QStringLiteral("shareTapped"));

    auto reset = ModalPromptHost::instance().show(QStringLiteral("deviceIdReset"),
                                                  {{QStringLiteral("title"), QStringLiteral("Device ID Reset")}});
    QQuickItem *cancel = nullptr;
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        cancel = findVisible(loaded.window->contentItem(), QStringLiteral("deviceIdResetCancel"));
        return cancel != nullptr;
    }));
    QMetaObject::invokeMethod(cancel, "clicked");
    EXPECT_EQ(rozi::test::runTask(std::move(reset)), QStringLiteral("no"));

    // The speech model offer: its size line, "never", and the close button's empty answer.
    struct Upgrade {
        const char *model;
        // Null means that no button is pressed and the dialog is closed instead.
        const char *button;
        const char *size;
        const char *answer;
    };
    // The last two rounds offer the same model with the same size line, so only the way of leaving
    // the prompt decides between "download" and an empty answer.
    for (const Upgrade &u : {Upgrade{"nemotronMultilingual", "modelUpgradePromptNever", "Download size: ~700 MB", "never"},
                             Upgrade{"whisperLarge", "modelUpgradePromptDownload", "Download size: ~900 MB", "download"},
                             Upgrade{"whisperLarge", nullptr, "Download size: ~900 MB", ""}}) {
        SCOPED_TRACE(u.button ? u.button : "closed");
        auto upgrade = ModalPromptHost::instance().show(QStringLiteral("modelUpgrade"),
                                                        {{QStringLiteral("model"), QString::fromUtf8(u.model)}});
        QQuickItem *button = nullptr;
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            // The download button is awaited even in the rounds that do not press it, as the sign
            // that the prompt is on screen. The button to press is looked up afterwards.
            button = findVisible(loaded.window->contentItem(), QStringLiteral("modelUpgradePromptDownload"));
            return button != nullptr;
        }));
        QQuickItem *size = findVisible(loaded.window->contentItem(), QStringLiteral("modelUpgradePromptSize"));
        ASSERT_TRUE(size);
        EXPECT_EQ(size->property("text").toString(), QString::fromUtf8(u.size));
        if (u.button) {
            button = findVisible(loaded.window->contentItem(), QString::fromUtf8(u.button));
            ASSERT_TRUE(button);
            QMetaObject::invokeMethod(button, "clicked");
        } else {
            // Closed without a choice (a click outside, the sheet dismissed).
            QObject *dialog = loaded.root->findChild<QObject *>(QStringLiteral("engagementPromptDialog"));
            ASSERT_TRUE(dialog);
            // Closing the dialog must still complete the pending task, with an empty string. If it
            // did not, the caller of `show` would wait forever.
            QMetaObject::invokeMethod(dialog, "close");
        }
        EXPECT_EQ(rozi::test::runTask(std::move(upgrade)), QString::fromUtf8(u.answer));
        // Gives the closed prompt time to leave the screen. The next round searches for the same
        // object names and could otherwise find the old button.
        QTest::qWait(50);
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

}  // namespace

// The engagement prompts stay away while the window shows a dialog or sheet of its own, wherever
// it is declared (a page on the navigator, a loaded component, the overlay); tooltips and other
// non-modal popups do not count.
TEST(AppPeripheryPromptView, ADialogOrSheetOfTheWindowBlocksThePrompts) {
    ModalPromptHost::instance().resetForTesting();
    QmlWarningCollector warnings;
    // The popups are declared in different places on purpose: directly in the root, on a
    // `StackView` page, inside a `Loader` and in the overlay. The null `enter` and `exit`
    // transitions take animation time out of opening and closing.
    LoadedQml loaded = loadQml(QStringLiteral(
        "Item {\n"
        "  Popup { objectName: 'note'; width: 50; height: 50; enter: null; exit: null }\n"
        "  ToolTip { objectName: 'tip'; text: 'Tip'; enter: null; exit: null }\n"
        "  StackView { anchors.fill: parent; initialItem: Item {\n"
        "    Dialog { objectName: 'pageDialog'; modal: true; width: 100; height: 100; enter: null; exit: null } } }\n"
        "  Loader { sourceComponent: Item {\n"
        "    Drawer { objectName: 'sheet'; edge: Qt.BottomEdge; width: 200; height: 100; enter: null; exit: null } } }\n"
        "  Dialog { objectName: 'overlayDialog'; parent: Overlay.overlay; modal: true; width: 100; height: 100; enter: null; exit: null }\n"
        "}"));
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    // Makes a new environment for each question, so each answer reflects the window as it is now
    // and nothing remembered from the call before.
    const auto blocked = [] { return engagement_prompt_wiring::appEnvironment(nullptr, nullptr)->blockingOverlayVisible(); };
    // Finds a popup by name whether it is open or closed, which `findVisible` cannot do. It tries
    // the QObject trees of the window and the root first, then walks the visual items.
    const auto popup = [&loaded](const char *name) -> QObject * {
        for (QObject *o : loaded.window->findChildren<QObject *>() + loaded.root->findChildren<QObject *>())
            if (o->objectName() == QLatin1String(name)) return o;
        // Popups declared on a page or in a loaded component hang below the visual tree only.
        std::vector<QQuickItem *> items{loaded.window->contentItem()};
        // Visits each visual item using an explicit stack. For each one it looks through
        // `children()`, because a popup is a QObject but not an item and so is missing from
        // `childItems()`.
        while (!items.empty()) {
            QQuickItem *item = items.back();
            items.pop_back();
            for (QObject *o : item->children())
                if (o->objectName() == QLatin1String(name)) return o;
            for (QQuickItem *child : item->childItems()) items.push_back(child);
        }
        return nullptr;
    };
    // The starting point: popups that are declared but not open must not block anything.
    EXPECT_FALSE(blocked());
    for (const char *name : {"note", "tip"}) {
        SCOPED_TRACE(name);
        QObject *p = popup(name);
        ASSERT_TRUE(p);
        QMetaObject::invokeMethod(p, "open");
        // Makes sure that the popup really opened. Otherwise the next check would also pass for
        // one that never appeared.
        EXPECT_TRUE(p->property("visible").toBool());
        EXPECT_FALSE(blocked());
        QMetaObject::invokeMethod(p, "close");
    }
    for (const char *name : {"pageDialog", "sheet", "overlayDialog"}) {
        SCOPED_TRACE(name);
        QObject *p = popup(name);
        ASSERT_TRUE(p);
        QMetaObject::invokeMethod(p, "open");
        EXPECT_TRUE(blocked());
        QMetaObject::invokeMethod(p, "close");
        // Waits until this one is gone before the next is opened. Otherwise a leftover dialog
        // could be what blocks in the following round.
        ASSERT_TRUE(rozi::test::spinUntil([p] { return !p->property("visible").toBool(); }));
        EXPECT_FALSE(blocked());
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

TEST(AppPeripheryPromptView, TheAudioQuestionOfASessionDeletionAnswersTheChosenButton) {
    ModalPromptHost::instance().resetForTesting();
    // No window: nobody can be asked, and the caller keeps the recordings.
    EXPECT_EQ(rozi::test::runTask(session_list_delete_audio_question::ask(&ModalPromptHost::instance())), std::nullopt);

    QmlWarningCollector warnings;
    // The view is loaded only now, because the question above depends on there being none. An
    // empty optional means that nobody was asked, which callers must keep apart from false, the
    // answer of a user who chose to keep the audio.
    LoadedQml loaded = loadQml(QStringLiteral("Item { ModalPromptView { anchors.fill: parent } }"));
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    struct Case {
        const char *button;
        bool deleteAudio;
    };
    for (const Case &c : {Case{"deleteAudioFileDelete", true}, Case{"deleteAudioFileKeep", false}}) {
        SCOPED_TRACE(c.button);
        auto asking = session_list_delete_audio_question::ask(&ModalPromptHost::instance());
        QQuickItem *button = nullptr;
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            button = findVisible(loaded.window->contentItem(), QString::fromLatin1(c.button));
            return button != nullptr;
        }));
        // The label is checked along with the object name, so swapped texts on the two buttons
        // would be noticed before the click.
        EXPECT_EQ(button->property("text").toString(), c.deleteAudio ? QStringLiteral("Delete Audio") : QStringLiteral("Keep Audio"));
        QMetaObject::invokeMethod(button, "clicked");
        EXPECT_EQ(rozi::test::runTask(std::move(asking)), std::optional<bool>(c.deleteAudio));
        // The answer can arrive while the host still counts the prompt as open, so the next
        // question waits until it has closed.
        ASSERT_TRUE(rozi::test::spinUntil([&] { return !ModalPromptHost::instance().isOpen(); }));
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

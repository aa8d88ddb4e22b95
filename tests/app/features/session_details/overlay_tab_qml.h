#pragma once

// One tab file of the session details overlay loaded offscreen over an overlay built on the
// scripted sources: the overlay is started on a session, the tab created with it as its `overlay`,
// and every QML warning collected. Pictures of the tab go to ROZI_SCREENSHOT_DIR when it is set.
#include "features/session_details/session_details_overlay_screen.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/run_task.h"
#include "support/virtual_animation_driver.h"
#include "ui/style/rozi_style.h"
#include "ui/theme/app_fonts.h"
#include "ui/theme/component_theme.h"
#include "ui/theme/layout_qml.h"
#include "ui/theme/layout_service.h"
#include "ui/theme/toast_service.h"

#include "scripted_sources.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace rozi::test {

// The live toasts as "title / text".
inline QStringList toastLines(const ToastOverlay &toasts) {
    QCoreApplication::processEvents();
    QStringList out;
    for (const QString &id : toasts.ids())
        if (const auto *card = toasts.card(id)) out << card->title + " / " + card->description;
    return out;
}

class OverlayTabQml {
public:
    using Json = nlohmann::ordered_json;

    OverlayTabQml() {
        static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);  // the App's controls and fonts
        (void)styled;
        layout_.init(1400);
        RoziLayout::setSharedService(&layout_);
        ToastService::dismissAll();
        ToastOverlay::setCurrent(&toasts);
    }
    ~OverlayTabQml() {
        setDark(false);
        drop();
        RoziLayout::setSharedService(nullptr);
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
    }

    // Starts an overlay on `session` (the shown session afterwards is exactly that map).
    void open(const Json &session, bool active = false, double windowWidth = 1600) {
        drop();
        SessionDetailsOverlayInputs inputs;
        inputs.session = session;
        inputs.isActive = active;
        inputs.embedded = true;
        // The session loads as given: its full map under its cloud id, else its local id.
        const Json &cloud = session.contains("firestore_id") ? session["firestore_id"] : Json();
        const Json &local = session.contains("id") ? session["id"] : Json();
        if (cloud.is_string()) sources.fullByKey[QString::fromStdString(cloud.get<std::string>())] = session;
        else if (!local.is_null()) sources.fullByKey[QString::fromStdString(local.is_string() ? local.get<std::string>() : local.dump())] = session;
        if (local.is_number_integer()) sources.rows[local.get<qint64>()] = session;
        overlay = std::make_unique<SessionDetailsOverlayScreen>(&sources, inputs);
        overlay->setWindowWidth(windowWidth);
        overlay->setClipboardWriter([this](const QString &text) { copied << text; });
        runTask(overlay->start());
        overlay->updateSessionData(session);
    }

    // Creates the tab file `qml` ("SessionHighlightsTab.qml") over the overlay in a window of `size`;
    // a bar (`fillHeight` false) keeps its own height at the window's bottom edge.
    void show(const QString &qml, QSize size = {800, 900}, bool fillHeight = true) {
        window.reset();
        root.reset();
        engine = std::make_unique<QQmlEngine>();
        if (prepareEngine) prepareEngine(*engine);
        engine->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(engine.get(), QUrl(QStringLiteral("qrc:/Rozi/") + qml));
        ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
        root.reset(component.createWithInitialProperties({{"overlay", QVariant::fromValue<QObject *>(overlay.get())}}));
        ASSERT_TRUE(root) << component.errorString().toStdString();
        window = std::make_unique<QQuickWindow>();
        window->resize(size);
        auto *item = qobject_cast<QQuickItem *>(root.get());
        item->setParentItem(window->contentItem());
        item->setSize(QSizeF(size));
        if (!fillHeight) {
            item->setHeight(item->implicitHeight());
            item->setY(size.height() - item->implicitHeight());
            QObject::connect(item, &QQuickItem::implicitHeightChanged, item, [item, size] {
                item->setHeight(item->implicitHeight());
                item->setY(size.height() - item->implicitHeight());
            });
        }
        window->show();
        settle();
    }
    void setDark(bool dark) {
        ComponentTheme::instance()->setDark(dark);
        if (engine)
            if (auto *theme = engine->singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(dark);
        if (window) {
            window->setColor(ComponentTheme::instance()->background());  // the page the overlay paints
            settle();
        }
    }
    void settle() {
        for (int i = 0; i < 4; ++i) clock.advance(std::chrono::milliseconds(100));
        if (window) settleLayout(window.get());
    }
    QQuickItem *item(const QString &name) const { return window ? findItem(window.get(), name) : nullptr; }
    bool shown(const QString &name) const { return window && itemShown(window.get(), name); }
    QString text(const QString &name) const {
        QQuickItem *found = item(name);
        return found ? found->property("text").toString() : QStringLiteral("<missing>");
    }
    bool click(const QString &name) {
        const bool done = clickItem(window.get(), name);
        settle();
        return done;
    }
    // The window as an image, also saved as `name`.png under ROZI_SCREENSHOT_DIR when it is set.
    QImage picture(const QString &name) {
        const QImage image = window->grabWindow();
        const QByteArray out = qgetenv("ROZI_SCREENSHOT_DIR");
        if (!out.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(out));
            image.save(QString::fromLocal8Bit(out) + u'/' + name + QStringLiteral(".png"));
        }
        return image;
    }
    QStringList toastTexts() const { return toastLines(toasts); }
    // No QML warning was printed since the last check.
    void expectNoWarnings() {
        const QStringList warnings = QmlWarningCollector::warnings();
        QmlWarningCollector::warnings().clear();
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
    }

    // When set, sets up each new engine before the tab loads (as the App sets up its own).
    std::function<void(QQmlEngine &)> prepareEngine;
    ScopedVirtualAnimationClock clock;
    QmlWarningCollector collector;
    ToastOverlay toasts;
    ScriptedSources sources;
    std::unique_ptr<SessionDetailsOverlayScreen> overlay;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> root;
    std::unique_ptr<QQuickWindow> window;
    QStringList copied;

private:
    void drop() {
        window.reset();
        root.reset();
        engine.reset();
        overlay.reset();
    }
    LayoutService layout_;
};

}  // namespace rozi::test

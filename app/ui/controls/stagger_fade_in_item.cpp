/*
 * Runs once, when QML has finished building the element: it sorts the target's children into gaps
 * and content, gets a delay for each, and gives every fading child its own timeline. The timelines
 * then drive opacity and a vertical offset through their change signal. Children added later are
 * not animated.
 */
#include "ui/controls/stagger_fade_in_item.h"


#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlListReference>

StaggerFadeIn::StaggerFadeIn(QObject *parent) : QObject(parent) {}

// Defined here because the header only forward-declares QQmlComponent, and its unique_ptr needs
// the full type to delete it.
StaggerFadeIn::~StaggerFadeIn() = default;

void StaggerFadeIn::setStepMs(int ms) {
    if (stepMs_ == ms) return;
    stepMs_ = ms;
    emit stepMsChanged();
}

void StaggerFadeIn::setTarget(QQuickItem *target) {
    if (target_ == target) return;
    target_ = target;
    emit targetChanged();
}

StaggerChild StaggerFadeIn::classify(const QQuickItem *child) {
    // Compares the exact class, so a childless Rectangle is still content.
    const bool plainItem = child->metaObject() == &QQuickItem::staticMetaObject;
    if (plainItem && child->childItems().isEmpty()) return StaggerChild::Gap;
    // A repeater is a placeholder in the column; the rows it makes are children of their own.
    if (child->inherits("QQuickRepeater")) return StaggerChild::Gap;
    return StaggerChild::Content;
}

void StaggerFadeIn::componentComplete() {
    if (!target_) setTarget(qobject_cast<QQuickItem *>(parent()));
    apply();
}

void StaggerFadeIn::apply() {
    if (applied_ || !target_) return;
    // Set only once a target exists; from then on a new target or step has no effect on the
    // animation.
    applied_ = true;
    const QList<QQuickItem *> children = target_->childItems();
    std::vector<StaggerChild> kinds;
    kinds.reserve(children.size());
    // Kept in child order, since the plan is read below by the same index.
    for (const QQuickItem *child : children) kinds.push_back(classify(child));
    const std::vector<StaggerStep> plan = staggerFadeIn(kinds, stepMs_);

    QQmlEngine *engine = qmlEngine(target_) ? qmlEngine(target_) : qmlEngine(this);
    if (engine) {
        translateComponent_ = std::make_unique<QQmlComponent>(engine);
        translateComponent_->setData("import QtQuick\nTranslate {}\n", QUrl());
    }
    for (qsizetype i = 0; i < children.size(); ++i) {
        if (!plan[size_t(i)].fades) continue;
        QPointer<QQuickItem> child = children[i];
        // The slide is a transform, so the column keeps each child's place and size.
        QPointer<QObject> translate;
        if (translateComponent_ && translateComponent_->isReady()) {
            // The root context is reached only with a valid engine, as the component was created
            // only in that case. Without a ready component the child still fades but does not
            // slide.
            translate = translateComponent_->create(qmlContext(child) ? qmlContext(child) : engine->rootContext());
            if (translate) {
                // The child owns its transform, and both guarded pointers turn null if it is
                // destroyed during the animation.
                translate->setParent(child);
                QQmlListReference(child, "transform").append(translate);
            }
        }
        auto *timeline = new FadeInTimeline(plan[size_t(i)].delayMs, kStaggerFadeDurationMs, kStaggerFadeOffset, this);
        const auto show = [child, translate, timeline] {
            if (child) child->setOpacity(timeline->opacity());
            if (translate) translate->setProperty("y", timeline->translateY());
        };
        connect(timeline, &FadeInTimeline::changed, this, show);
        // Applies the starting values at once, so the child does not stand fully visible while its
        // delay runs.
        show();
        timeline->start();
    }
}

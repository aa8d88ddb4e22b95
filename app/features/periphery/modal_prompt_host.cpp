#include "features/periphery/modal_prompt_host.h"

#include "runtime/async_event.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>

#include <vector>

struct ModalPromptHost::Pending {
    AsyncEvent done;
    QString result;
};

ModalPromptHost &ModalPromptHost::instance() {
    static ModalPromptHost host;
    return host;
}

QCoro::Task<QString> ModalPromptHost::show(QString kind, QVariantMap arguments) {
    if (!hasView() || isOpen()) co_return QString();
    auto pending = std::make_shared<Pending>();
    pending_ = pending;
    kind_ = kind;
    arguments_ = arguments;
    emit changed();
    co_await pending->done;
    co_return pending->result;
}

namespace {

// Walks the object and visual trees under `root` (each object once) for an open modal popup.
bool showsModalPopup(QObject *root) {
    QSet<QObject *> seen;
    std::vector<QObject *> pending{root};
    while (!pending.empty()) {
        QObject *object = pending.back();
        pending.pop_back();
        if (!object || seen.contains(object)) continue;
        seen.insert(object);
        if (object->inherits("QQuickPopup")) {
            if (object->property("visible").toBool() && object->property("modal").toBool()) return true;
            pending.push_back(object->property("contentItem").value<QQuickItem *>());
        }
        for (QObject *child : object->children()) pending.push_back(child);
        if (auto *item = qobject_cast<QQuickItem *>(object))
            for (QQuickItem *child : item->childItems()) pending.push_back(child);
    }
    return false;
}

}  // namespace

bool ModalPromptHost::windowShowsModalPopup() {
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (!quick) continue;
        if (showsModalPopup(quick) || showsModalPopup(quick->contentItem())) return true;
    }
    return false;
}

void ModalPromptHost::attachView() { ++views_; }

void ModalPromptHost::detachView() {
    if (views_ > 0) --views_;
    if (views_ == 0) answer(QString());  // nobody can answer an open prompt any more
}

void ModalPromptHost::answer(const QString &result) {
    auto pending = std::move(pending_);
    pending_.reset();
    if (!kind_.isEmpty()) {
        kind_.clear();
        arguments_.clear();
        emit changed();
    }
    if (!pending) return;
    pending->result = result;
    pending->done.set();
}

void ModalPromptHost::resetForTesting() {
    views_ = 0;
    answer(QString());
}

bool ModalPromptHost::desktopReducesMotion() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                      QStringLiteral("/org/freedesktop/portal/desktop"),
                                                      QStringLiteral("org.freedesktop.portal.Settings"),
                                                      QStringLiteral("Read"));
    call << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations");
    const QDBusMessage reply = bus.call(call, QDBus::Block, 300);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    QVariant value = reply.arguments().first();
    // The portal wraps the value in one or two variants.
    for (int i = 0; i < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>(); ++i)
        value = value.value<QDBusVariant>().variant();
    return value.typeId() == QMetaType::Bool && !value.toBool();
}

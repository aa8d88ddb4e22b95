/*
 * Keeps the services in registration order and runs their hooks: insert() stores the entry, calls
 * the init hook and posts the ready hook, and removeAll() takes entries off the back, closing each
 * before deleting it. Lookups are linear searches for the exact type and tag.
 */
#include "runtime/service_registry.h"

#include <QMetaObject>

ServiceRegistry::ServiceRegistry() = default;

ServiceRegistry::~ServiceRegistry() { removeAll(); }

ServiceRegistry &ServiceRegistry::instance() {
    static ServiceRegistry registry;
    return registry;
}

void ServiceRegistry::insert(std::type_index type, const QString &name, const QString &tag, Kind kind,
                             std::unique_ptr<QObject> object, RegisteredService *hooks) {
    if (lookup(type, tag)) throw ServiceAlreadyRegistered(name);
    QObject *raw = object.get();
    entries_.push_back(Entry{type, name, tag, kind, std::move(object), hooks});
    if (hooks) hooks->onInit();
    if (hooks) {
        // The ready hook runs on a later turn of the event loop, and only while the service lives.
        QPointer<QObject> guard(raw);
        QMetaObject::invokeMethod(
            this,
            [this, guard, hooks] {
                // `hooks` is a raw pointer into the service, so it may be used only while the
                // guard shows that the object still exists.
                if (!guard) return;
                for (const auto &e : entries_)
                    if (e.object.get() == guard.data()) {
                        hooks->onReady();
                        return;
                    }
            },
            Qt::QueuedConnection);
    }
    emit registered(name);
}

QObject *ServiceRegistry::lookup(std::type_index type, const QString &tag) const {
    for (const auto &e : entries_)
        if (e.type == type && e.tag == tag) return e.object.get();
    return nullptr;
}

void ServiceRegistry::removeAll() {
    ++generation_;
    // The entry leaves the list before its close hook runs, so a closing service can no longer be
    // looked up. The list is tested anew each round, so a service registered by a close hook is
    // removed as well.
    while (!entries_.empty()) {
        Entry e = std::move(entries_.back());
        entries_.pop_back();
        if (e.hooks) e.hooks->onClose();
        const QString name = e.name;
        e.object.reset();
        emit removed(name);
    }
}

QStringList ServiceRegistry::names() const {
    QStringList out;
    for (const auto &e : entries_) out << e.name;
    return out;
}

std::vector<QObject *> ServiceRegistry::services() const {
    std::vector<QObject *> out;
    for (const auto &e : entries_) out.push_back(e.object.get());
    return out;
}

ServiceRegistry::Kind ServiceRegistry::kindOf(const QString &name) const {
    for (const auto &e : entries_)
        if (e.name == name) return e.kind;
    throw ServiceNotRegistered(name);
}

/*
 * Carries calls from the "zuveziroz" channel into a C plug-in library and brings its answers back
 * to the coroutines that wait for them. call() files a Pending entry under a fresh id, hands the
 * id to the plug-in and suspends; the reply callback posts to the bridge's thread, where the entry
 * is found by id, filled and woken. Events take the same hop but match no entry. Values cross the
 * border as codec bytes, through toValue() and toVariant(). A non-null d_->plugin is the mark of
 * being loaded, and unload() clears it and wakes whatever still waits.
 */
#include "zuveziroz_bridge.h"

#include "channel_value.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/channel_registry.h"
#include "runtime/logger.h"
#include "runtime/method_channel.h"
#include "runtime/task_helpers.h"
#include "zuveziroz.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>
#include <QMetaObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>

#include <limits>

namespace {

zuv::Value toValue(const QVariant &v) {
    if (!v.isValid() || v.isNull()) return zuv::Value();
    switch (v.typeId()) {
    case QMetaType::Bool: return zuv::Value(v.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        return zuv::Value(static_cast<int64_t>(v.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float: return zuv::Value(v.toDouble());
    case QMetaType::QString: return zuv::Value(v.toString().toStdString());
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        return zuv::Value(zuv::Value::Bytes(b.begin(), b.end()));
    }
    case QMetaType::QVariantList:
    // A string list goes through toList() too, so both kinds end as a list of separately converted
    // values.
    case QMetaType::QStringList: {
        zuv::Value::List out;
        for (const QVariant &e : v.toList()) out.push_back(toValue(e));
        return zuv::Value(std::move(out));
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        zuv::Value::Map out;
        // A hash is turned into a map first, so its entries go out sorted by key.
        const QVariantMap m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it) out.emplace_back(zuv::Value(it.key().toStdString()), toValue(it.value()));
        return zuv::Value(std::move(out));
    }
    // Types without a case of their own travel as text when Qt can convert them, a QUrl for
    // example; the rest become null.
    default:
        if (v.canConvert<QString>()) return zuv::Value(v.toString().toStdString());
        return zuv::Value();
    }
}

QVariant toVariant(const zuv::Value &v) {
    if (v.isNull()) return QVariant();
    if (auto b = v.asBool()) return QVariant(*b);
    if (auto i = v.asInt()) {
        // Small integers come back as int and larger ones as qlonglong: 5 gives an int, 3000000000
        // a qlonglong. Code that checks the variant's type must expect both.
        if (*i >= std::numeric_limits<int>::min() && *i <= std::numeric_limits<int>::max()) return QVariant(static_cast<int>(*i));
        return QVariant(static_cast<qlonglong>(*i));
    }
    if (auto d = v.asDouble()) return QVariant(*d);
    if (auto s = v.asString()) return QVariant(QString::fromStdString(*s));
    if (auto b = v.asBytes()) return QVariant(QByteArray(reinterpret_cast<const char *>(b->data()), static_cast<qsizetype>(b->size())));
    if (auto l = v.asList()) {
        QVariantList out;
        for (const auto &e : *l) out.push_back(toVariant(e));
        return out;
    }
    if (auto m = v.asMap()) {
        QVariantMap out;
        for (const auto &[k, e] : *m) {
            // QVariantMap has only string keys, so an integer key 1 becomes "1" and a null key the
            // empty string. Keys that end up with the same text overwrite each other, and the last
            // one stays.
            const QVariant key = toVariant(k);
            out.insert(key.toString(), toVariant(e));
        }
        return out;
    }
    return QVariant();
}

// Shared by the table and the waiting coroutine, so it outlives its removal from the table. The
// initial kind matters: a call woken without a reply, as unload() does, still holds it and ends in
// MissingPluginException.
struct Pending {
    AsyncEvent done;
    int32_t kind = ZUVEZIROZ_REPLY_NOT_IMPLEMENTED;
    QVariant value;
};

}  // namespace

// The pointer types are taken from the declarations in the plug-in's header, so a changed
// signature there shows up at the calls here when compiling.
struct ZuvezirozBridge::Impl {
    QLibrary library;
    decltype(&zuveziroz_register) reg = nullptr;
    decltype(&zuveziroz_handle) handle = nullptr;
    decltype(&zuveziroz_unregister) unreg = nullptr;
    zuveziroz_plugin *plugin = nullptr;
    uint64_t nextId = 0;
    QHash<uint64_t, std::shared_ptr<Pending>> pending;
};

ZuvezirozBridge &ZuvezirozBridge::instance() {
    static ZuvezirozBridge *bridge = new ZuvezirozBridge();  // lives for the process, as the plug-in does
    return *bridge;
}

ZuvezirozBridge::ZuvezirozBridge() : d_(std::make_unique<Impl>()) {}

ZuvezirozBridge::~ZuvezirozBridge() { unload(); }

// The path is read only while loading, so a new one has no effect on a plug-in that is already
// loaded until unload() and the next call.
void ZuvezirozBridge::install(const QString &libraryPath) {
    instance().libraryPath_ = libraryPath;
    ChannelRegistry::instance().setMethodHandler(QStringLiteral("zuveziroz"), [](QString method, QVariant argument) {
        return ZuvezirozBridge::instance().call(std::move(method), std::move(argument));
    });
}

bool ZuvezirozBridge::isLoaded() const { return d_->plugin != nullptr; }

bool ZuvezirozBridge::scriptSynthetic(const QString &line) {
    if (!ensureLoaded()) return false;
    // Looked up on each use and not among the entry points ensureLoaded() insists on: a library
    // without this symbol still loads, and only this method answers false.
    const auto script =
        reinterpret_cast<decltype(&zuveziroz_synthetic_script)>(d_->library.resolve("zuveziroz_synthetic_script"));
    return script && script(d_->plugin, line.toUtf8().constData()) == 1;
}

void ZuvezirozBridge::setVirtualTime(bool on) { instance().virtualTime_ = on; }

// Unlike scriptSynthetic(), this never loads the plug-in. Time is passed in steps of 100 ns,
// 10'000 to the millisecond, so a 10 ms tick passes 100'000.
bool ZuvezirozBridge::advance(std::chrono::milliseconds by) {
    if (!d_->plugin || !virtualTime_) return false;
    const auto advanceFn = reinterpret_cast<decltype(&zuveziroz_advance)>(d_->library.resolve("zuveziroz_advance"));
    return advanceFn && advanceFn(d_->plugin, static_cast<int64_t>(by.count()) * 10'000) == 1;
}

// Calling it again while the timer exists changes nothing. It may be called before the plug-in is
// loaded: ticks are then refused by advance() and that time is not made up later.
void ZuvezirozBridge::followClock() {
    if (clockTimer_) return;
    clockTimer_ = Clock::instance().createTimer(this);
    connect(clockTimer_, &ClockTimer::timeout, this, [this] { advance(std::chrono::milliseconds(10)); });
    clockTimer_->start(std::chrono::milliseconds(10));
}

// The timer goes first so that no tick reaches a released plug-in. Replies still queued for this
// thread find no entry afterwards and are dropped; as nextId is not reset, they cannot match a
// later call either. The library itself stays mapped, only the registration ends.
void ZuvezirozBridge::unload() {
    delete clockTimer_;
    clockTimer_ = nullptr;
    if (d_->plugin && d_->unreg) d_->unreg(d_->plugin);
    d_->plugin = nullptr;
    for (auto &p : d_->pending) p->done.set();
    d_->pending.clear();
}

QByteArray ZuvezirozBridge::encode(const QVariant &value) {
    const auto bytes = zuv::StandardCodec::encode(toValue(value));
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Malformed bytes and an encoded null both give an invalid QVariant; only `ok` tells them apart.
QVariant ZuvezirozBridge::decode(const QByteArray &bytes, bool *ok) {
    auto v = zuv::StandardCodec::decode(reinterpret_cast<const uint8_t *>(bytes.constData()), static_cast<size_t>(bytes.size()));
    if (ok) *ok = v.has_value();
    return v ? toVariant(*v) : QVariant();
}

// The first path found wins: the one given to install(), the environment variable, the library
// beside the executable, then the build path. A failure leaves d_->plugin null, so the next call
// tries again from the start.
bool ZuvezirozBridge::ensureLoaded() {
    if (d_->plugin) return true;
    QString path = libraryPath_;
    if (path.isEmpty()) path = qEnvironmentVariable("ROZI_ZUVEZIROZ_LIBRARY");
    if (path.isEmpty()) {
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/libzuveziroz.so");
        path = QFileInfo::exists(beside) ? beside : QStringLiteral(ROZI_ZUVEZIROZ_BUILD_PATH);
    }
    d_->library.setFileName(path);
    if (!d_->library.load()) {
        logger().w(QStringLiteral("[Zuveziroz] Cannot load the capture plug-in: %1").arg(d_->library.errorString()));
        return false;
    }
    d_->reg = reinterpret_cast<decltype(d_->reg)>(d_->library.resolve("zuveziroz_register"));
    d_->handle = reinterpret_cast<decltype(d_->handle)>(d_->library.resolve("zuveziroz_handle"));
    d_->unreg = reinterpret_cast<decltype(d_->unreg)>(d_->library.resolve("zuveziroz_unregister"));
    if (!d_->reg || !d_->handle || !d_->unreg) {
        logger().w(QStringLiteral("[Zuveziroz] The capture plug-in lacks its entry points"));
        return false;
    }
    zuveziroz_host host;
    host.context = this;
    // Both callbacks run on the plug-in's own main queue: hop to this thread.
    host.invoke = [](void *ctx, const char *method, const uint8_t *args, size_t len) {
        auto *self = static_cast<ZuvezirozBridge *>(ctx);
        // Name and bytes are copied before the hop, because the queued lambda runs after this
        // callback has returned to the plug-in.
        const QString name = QString::fromUtf8(method);
        const QByteArray bytes(reinterpret_cast<const char *>(args), static_cast<qsizetype>(len));
        QMetaObject::invokeMethod(
            self,
            [self, name, bytes] {
                const QVariant argument = decode(bytes);
                emit self->eventReceived(name, argument);
                // The App answers plug-in events through its handler on the same channel, once
                // its capture service has set one; until then events go unanswered.
                const MethodChannel channel(QStringLiteral("zuveziroz"));
                if (channel.hasMethodCallHandler()) {
                    fireAndForget(channel.invokeAppMethod(name, argument),
                                  QStringLiteral("[Zuveziroz] The application failed to take event ") + name,
                                  FailureLogLevel::Warning);
                }
            },
            Qt::QueuedConnection);
    };
    host.reply = [](void *ctx, uint64_t id, int32_t kind, const uint8_t *payload, size_t len) {
        auto *self = static_cast<ZuvezirozBridge *>(ctx);
        const QByteArray bytes(reinterpret_cast<const char *>(payload), static_cast<qsizetype>(len));
        QMetaObject::invokeMethod(self, [self, id, kind, bytes] {
            auto it = self->d_->pending.find(id);
            // No entry means that unload() has cleared the table or that this id was answered
            // before.
            if (it == self->d_->pending.end()) return;
            // This copy keeps the entry alive once the table lets go of it. It is erased before
            // the event is set, so code resumed by the event no longer finds the id in the table.
            auto p = it.value();
            self->d_->pending.erase(it);
            p->kind = kind;
            p->value = bytes.isEmpty() ? QVariant() : decode(bytes);
            p->done.set();
        }, Qt::QueuedConnection);
    };
    zuveziroz_options options;
    options.size = sizeof(options);
    // Anything other than exactly "synthetic", an unset variable included, selects PulseAudio.
    options.backend = qEnvironmentVariable("ROZI_ZUVEZIROZ_BACKEND") == QStringLiteral("synthetic") ? ZUVEZIROZ_BACKEND_SYNTHETIC
                                                                                                   : ZUVEZIROZ_BACKEND_PULSEAUDIO;
    options.virtual_time = virtualTime_ ? 1 : 0;
    d_->plugin = d_->reg(&host, &options);
    if (!d_->plugin) {
        logger().w(QStringLiteral("[Zuveziroz] The capture plug-in did not start (no audio server?)"));
        return false;
    }
    logger().i(QStringLiteral("[Zuveziroz] Capture plug-in loaded from %1").arg(path));
    return true;
}

QCoro::Task<QVariant> ZuvezirozBridge::call(QString method, QVariant argument) {
    if (!ensureLoaded()) {
        throw PlatformException(QStringLiteral("UNAVAILABLE"), QStringLiteral("Audio capture is not available"));
    }
    // The bridge may be destroyed while the coroutine is suspended, so members must not be touched
    // after the wait without checking this pointer.
    QPointer<ZuvezirozBridge> self(this);
    const uint64_t id = ++d_->nextId;
    auto pending = std::make_shared<Pending>();
    // Filed before the plug-in learns the id, so a reply cannot come too early to find it.
    d_->pending.insert(id, pending);
    // No argument is sent as zero bytes, just as an empty reply payload is read as null.
    const QByteArray args = argument.isValid() ? encode(argument) : QByteArray();
    d_->handle(d_->plugin, id, method.toUtf8().constData(), reinterpret_cast<const uint8_t *>(args.constData()),
               static_cast<size_t>(args.size()));
    if (virtualTime_) advance(std::chrono::milliseconds(0));
    co_await pending->done;
    if (!self) throw PlatformException(QStringLiteral("CAPTURE_CANCELLED"), QStringLiteral("Capture plug-in released"));
    switch (pending->kind) {
    case ZUVEZIROZ_REPLY_SUCCESS: co_return pending->value;
    case ZUVEZIROZ_REPLY_ERROR: {
        // The payload is a list of code, message and details. value() gives an invalid variant
        // past the end, so a shorter list leaves the later parts empty instead of failing.
        const QVariantList parts = pending->value.toList();
        throw PlatformException(parts.value(0).toString(), parts.value(1).toString(), parts.value(2));
    }
    // Also reached for kinds not listed above and for calls that unload() woke.
    default:
        throw MissingPluginException(QStringLiteral("No implementation found for method %1 on channel zuveziroz").arg(method));
    }
}

namespace {
// The host shell serves the channel from start-up; the plug-in itself loads on the first call.
const bool kInstalled = [] {
    // Runs during static initialisation, so it stores only the handler and an empty path. The
    // search for the library needs the application object for applicationDirPath() and therefore
    // waits for the first call.
    ZuvezirozBridge::install();
    return true;
}();
}  // namespace

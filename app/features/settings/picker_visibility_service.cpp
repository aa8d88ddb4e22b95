/*
 * Holds, for the signed-in account, which session languages, session types and quick prompts the
 * pickers show, and filters picker entries by it. A load takes the preferences copy first, then
 * the saved default type from the user document, then the cloud settings, and either adopts the
 * newer cloud copy or uploads the local one. A save goes the other way: memory, preferences,
 * cloud. Work that suspends carries the uid and generation it began with and checks them through
 * owns() before touching shared state, since the account may change or the service may be
 * destroyed meanwhile.
 */
#include "features/settings/picker_visibility_service.h"

#include "l10n/language_tables.h"
#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/preferences_store.h"
#include "runtime/serial_queue.h"
#include "runtime/task_helpers.h"
#include "features/cloud/ports.h"
#include "runtime/logger.h"

#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <stdexcept>

namespace {

// This id carries the "custom:" prefix of real custom types, so it has to be compared whole,
// before sessionTypeVisibilityId() would shorten it to "create".
const QString kCreate = QStringLiteral("custom:create");
const QString kCustomize = QStringLiteral("picker:customize");

QStringList sessionLanguageCodes() {
    QStringList codes;
    for (const LanguageEntry &e : language_tables::sessionLanguages()) codes << e.code;
    return codes;
}

// Anything but an array gives an empty list. Non-strings and repeats are skipped and first-seen
// order is kept: ["en", 3, "en", "de"] gives en, de.
QStringList stringsOf(const QJsonValue &value) {
    QStringList out;
    if (!value.isArray()) return out;
    for (const QJsonValue &v : value.toArray())
        if (v.isString() && !out.contains(v.toString())) out << v.toString();
    return out;
}

// "updatedAt" as milliseconds: a number truncated, anything else 0 (the cloud reader converts
// timestamps to milliseconds before this).
qint64 timestampOf(const QJsonValue &value) { return value.isDouble() ? JsonVariant::truncatedInteger(value.toDouble()) : 0; }

// ---- the cloud documents through the cloud app (default database)

firebase::Value toCloud(const QJsonValue &v) {
    if (v.isString()) return firebase::Value(v.toString());
    if (v.isArray()) {
        firebase::Array out;
        for (const QJsonValue &e : v.toArray()) out.push_back(toCloud(e));
        return firebase::Value(std::move(out));
    }
    if (v.isObject()) {
        firebase::Map out;
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) out.set(it.key(), toCloud(it.value()));
        return firebase::Value(std::move(out));
    }
    if (v.isBool()) return firebase::Value(v.toBool());
    // JSON has one number type, so whole numbers also go up as doubles; fromCloud() accepts both
    // integer and double on the way back.
    if (v.isDouble()) return firebase::Value(v.toDouble());
    return firebase::Value(nullptr);
}

QJsonValue fromCloud(const firebase::Value &v) {
    switch (v.type()) {
    case firebase::ValueType::String: return v.toString();
    case firebase::ValueType::Boolean: return v.toBool();
    case firebase::ValueType::Integer: return double(v.toInteger());
    case firebase::ValueType::Double: return v.toDouble();
    // Milliseconds as a JSON number are what timestampOf() expects. A double holds whole numbers
    // exactly up to 2^53, far above present-day millisecond times.
    case firebase::ValueType::Timestamp: return double(v.toTimestamp()->toMilliseconds());
    case firebase::ValueType::Array: {
        QJsonArray out;
        for (const firebase::Value &e : v.array()) out.append(fromCloud(e));
        return out;
    }
    case firebase::ValueType::Map: {
        QJsonObject out;
        for (const auto &[key, value] : v.map()) out.insert(key, fromCloud(value));
        return out;
    }
    // Null and the value types not listed above become JSON null, which
    // PickerVisibility::fromMap() then ignores as wrongly typed.
    default: return QJsonValue();
    }
}

// The account's regional database once it is open for `uid` (an EU account's copy stays in the EU
// database); none before, so nothing is read or written outside the account's region.
firebase::Firestore *regionalDatabaseFor(AccountDatabase *accounts, const QString &uid) {
    // A database open for a different uid counts as not open. The returned pointer is borrowed
    // from `accounts`, so callers fetch it anew for each operation instead of storing it.
    if (uid.isEmpty() || !accounts || accounts->regionalUid() != uid) return nullptr;
    try {
        return &accounts->database();
    } catch (const std::exception &) {
        return nullptr;
    }
}

}  // namespace

QJsonObject PickerVisibility::toJson() const {
    QJsonObject types;
    for (auto it = hiddenQuickPrompts.begin(); it != hiddenQuickPrompts.end(); ++it)
        types.insert(it.key(), QJsonArray::fromStringList(it.value()));
    // An absent list and an empty one are both written as null, so "every language" has a single
    // stored form.
    return {{QStringLiteral("shownSessionLanguages"),
             shownSessionLanguages && !shownSessionLanguages->isEmpty() ? QJsonValue(QJsonArray::fromStringList(*shownSessionLanguages))
                                                                         : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("hiddenSessionTypes"), QJsonArray::fromStringList(hiddenSessionTypes)},
            {QStringLiteral("hiddenQuickPrompts"), types}};
}

PickerVisibility PickerVisibility::fromMap(const QJsonObject &map, const QStringList &languageCodes) {
    PickerVisibility v;
    QStringList shown;
    // Codes missing from the language table are dropped, and if none is left the list stays
    // absent. A stored ["xx"] with "xx" unknown therefore shows every language rather than none.
    for (const QString &code : stringsOf(map.value(QStringLiteral("shownSessionLanguages"))))
        if (languageCodes.contains(code)) shown << code;
    if (!shown.isEmpty()) v.shownSessionLanguages = shown;
    for (const QString &id : stringsOf(map.value(QStringLiteral("hiddenSessionTypes")))) {
        // Must come before the prefix is stripped: afterwards "custom:create" would be "create"
        // and slip into the hidden list.
        if (id == kCreate || id == kCustomize) continue;
        // Both spellings of a custom type fold into one entry: ["custom:abc", "abc"] becomes
        // ["abc"].
        const QString bare = sessionTypeVisibilityId(id);
        if (!v.hiddenSessionTypes.contains(bare)) v.hiddenSessionTypes << bare;
    }
    const QJsonValue prompts = map.value(QStringLiteral("hiddenQuickPrompts"));
    if (prompts.isObject()) {
        const QJsonObject o = prompts.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) v.hiddenQuickPrompts.insert(it.key(), stringsOf(it.value()));
    }
    return v;
}

QString sessionTypeVisibilityId(const QString &id) {
    // 7 is the length of "custom:", so "custom:abc" gives "abc" and an id without the prefix comes
    // back unchanged.
    return id.startsWith(QLatin1String("custom:")) ? id.mid(7) : id;
}

QString stablePromptId(const QString &sessionType, const QString &shortPrompt) {
    // JSON quoting keeps the two parts apart whatever they contain: ("a", "b,c") gives ["a","b,c"]
    // and ("a,b", "c") gives ["a,b","c"]. Hidden prompts are matched by this exact text, so a
    // change of format would stop stored ids from matching.
    return QString::fromUtf8(QJsonDocument(QJsonArray{sessionType, shortPrompt}).toJson(QJsonDocument::Compact));
}

// `keep` is matched against the full id, `hidden` against the id without its prefix. With ids
// custom:create, custom:a, b, hidden a, b and keep b, the result is custom:create, b.
QStringList visibleSessionTypes(const QStringList &ids, const QStringList &hidden, const QStringList &keep) {
    QStringList out;
    for (const QString &id : ids)
        if (id == kCreate || id == kCustomize || keep.contains(id) || !hidden.contains(sessionTypeVisibilityId(id)))
            out << id;
    return out;
}

QStringList visibleSessionLanguages(const QStringList &tableCodes, const std::optional<QStringList> &shown,
                                    const QStringList &keep) {
    // `keep` matters only once a list is set. With table en, de, fr, shown fr and keep en, the
    // result is en, fr; a kept code that the table lacks is not added.
    if (!shown || shown->isEmpty()) return tableCodes;
    QStringList out;
    for (const QString &code : tableCodes)
        if (shown->contains(code) || keep.contains(code)) out << code;
    return out;
}

namespace {

// The cloud documents through the account's regional database.
class FirebasePickerCloud final : public PickerVisibilityService::Cloud {
public:
    explicit FirebasePickerCloud(std::shared_ptr<AccountDatabase> accounts) : accounts_(std::move(accounts)) {}
    QString currentUid() override {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        // Without a Firebase app the uid is empty, which the service treats as signed out.
        return app ? app->auth().currentUid() : QString();
    }
    bool regionReady(QString uid) override { return regionalDatabaseFor(accounts_.get(), uid) != nullptr; }
    QCoro::Task<std::optional<QVariantMap>> userDocument(QString uid) override {
        // Looked up again on each call, because the region may have closed or moved to another
        // account since regionReady() was asked.
        firebase::Firestore *db = regionalDatabaseFor(accounts_.get(), uid);
        if (!db) throw std::runtime_error("the account's regional database is not open");
        const firebase::DocumentReference ref = db->doc(QStringLiteral("users/") + uid);
        QCoro::Task<firebase::DocumentSnapshot> reading = ref.get();
        const firebase::DocumentSnapshot s = co_await std::move(reading);
        if (!s.exists()) co_return std::nullopt;
        QVariantMap fields;
        // Only string fields are passed on. A field of another type looks missing to the caller.
        for (const auto &[key, value] : s.data())
            if (value.type() == firebase::ValueType::String) fields.insert(key, value.toString());
        co_return fields;
    }
    QCoro::Task<std::optional<QJsonObject>> readSettings(QString uid) override {
        firebase::Firestore *db = regionalDatabaseFor(accounts_.get(), uid);
        if (!db) throw std::runtime_error("the account's regional database is not open");
        const firebase::DocumentReference ref = db->doc(QStringLiteral("users/%1/settings/picker_visibility").arg(uid));
        // Asks the server instead of Firestore's local cache, because load() decides by this
        // document's time which copy wins. When the server cannot be reached the read fails, and
        // load() leaves the cloud step for a later call.
        QCoro::Task<firebase::DocumentSnapshot> reading = ref.get(firebase::Source::Server);
        const firebase::DocumentSnapshot s = co_await std::move(reading);
        if (!s.exists()) co_return std::nullopt;
        co_return fromCloud(firebase::Value(s.data())).toObject();
    }
    QCoro::Task<void> writeSettings(QString uid, QJsonObject map, qint64 updatedAt) override {
        firebase::Firestore *db = regionalDatabaseFor(accounts_.get(), uid);
        if (!db) throw std::runtime_error("the account's regional database is not open");
        // The time is set after the conversion, so it replaces any "updatedAt" in the map and is
        // stored as a cloud timestamp, not a number. fromCloud() turns it back into the same
        // milliseconds.
        firebase::Map doc = toCloud(map).map();
        doc.set(QStringLiteral("updatedAt"), firebase::Value(firebase::Timestamp::fromMilliseconds(updatedAt)));
        const firebase::DocumentReference ref = db->doc(QStringLiteral("users/%1/settings/picker_visibility").arg(uid));
        QCoro::Task<void> writing = ref.set(std::move(doc));
        co_await std::move(writing);
    }

private:
    const std::shared_ptr<AccountDatabase> accounts_;
};

}  // namespace

std::shared_ptr<PickerVisibilityService::Cloud> PickerVisibilityService::firebaseCloud(std::shared_ptr<AccountDatabase> accounts) {
    return std::make_shared<FirebasePickerCloud>(std::move(accounts));
}

// The two queues are children of the service and go with it. They are separate so that a
// preferences write does not stand in line behind a cloud upload.
PickerVisibilityService::PickerVisibilityService(std::shared_ptr<Cloud> cloud, QObject *parent)
    : QObject(parent), cloud_(std::move(cloud)), cacheWrites_(new SerialQueue(this)), cloudWrites_(new SerialQueue(this)) {
    // Tests the member, since the parameter has already been moved from.
    if (!cloud_) throw std::invalid_argument("PickerVisibilityService needs its cloud");
}

// Makes owns() false for every generation captured earlier. QPointers to the service are cleared
// only later, in the QObject destructor.
PickerVisibilityService::~PickerVisibilityService() { ++generation_; }

namespace {

// One source for the whole process, created on first use and shared by all instances of the
// service. Callers assign through the returned reference.
std::shared_ptr<PickerVisibilityService::DashboardDefaults> &dashboardDefaults() {
    static std::shared_ptr<PickerVisibilityService::DashboardDefaults> source;
    return source;
}

}  // namespace

void PickerVisibilityService::setDashboardDefaults(std::shared_ptr<DashboardDefaults> source) {
    dashboardDefaults() = std::move(source);
}

void PickerVisibilityService::onInit() {
    // Only subscribes; loading starts with the first sign-in change or when a caller asks. Without
    // a Firebase app there is nothing to subscribe to.
    if (firebase::FirebaseApp *app = firebase::FirebaseApp::instance())
        connect(&app->auth(), &firebase::FirebaseAuth::authStateChanged, this, &PickerVisibilityService::userChanged);
}

void PickerVisibilityService::userChanged() {
    setUid(signedInUid());
    startLoad();
}

void PickerVisibilityService::startLoad() {
    fireAndForget(ensureLoaded(), QStringLiteral("Picker visibility load deferred"), FailureLogLevel::Warning);
}

QString PickerVisibilityService::signedInUid() const { return cloud_->currentUid(); }

// Adopts an account and clears all that belonged to the previous one. The same uid is a no-op, so
// the entry points can call this first each time without losing loaded state.
void PickerVisibilityService::setUid(const QString &uid) {
    if (uid == uid_) return;
    // Raised before anything is announced, so work begun for the previous account no longer passes
    // owns().
    ++generation_;
    uid_ = uid;
    cacheLoadedUid_.clear();
    cloudLoadedUid_.clear();
    // Drops the shared load, so the next ensureLoaded() starts one for the new account instead of
    // waiting on the old one.
    running_ = SharedTask<void>();
    updatedAt_ = 0;
    savedDefaultType_.reset();
    savedDefaultCustomId_.reset();
    emit defaultsChanged();
    setVisibility(PickerVisibility{});
    setLoaded(false);
}

// The uid alone is not enough: after A signs out and back in, the uid is A again but the
// generation is two higher, so work from the first sign-in is still rejected. The live uid is
// asked too, as the account may have changed before setUid() heard of it.
bool PickerVisibilityService::owns(const QString &uid, quint64 generation) const {
    return uid_ == uid && signedInUid() == uid && generation_ == generation;
}

void PickerVisibilityService::setLoaded(bool loaded) {
    if (loaded_ == loaded) return;
    loaded_ = loaded;
    emit loadedChanged();
}

void PickerVisibilityService::setVisibility(PickerVisibility value) {
    // Listeners hear of real changes only. The lists compare in order, so the same entries
    // rearranged count as a change.
    if (visibility_ == value) return;
    visibility_ = std::move(value);
    emit visibilityChanged();
}

QJsonObject PickerVisibilityService::withTime(const QJsonObject &map, qint64 updatedAt) const {
    QJsonObject out = map;
    out.insert(QStringLiteral("updatedAt"), double(updatedAt));
    return out;
}

// Callers that arrive while a load is running wait for that same load instead of starting a second
// one.
QCoro::Task<void> PickerVisibilityService::ensureLoaded() {
    setUid(signedInUid());
    if (uid_.isEmpty()) {
        // Signed out counts as loaded: the defaults apply and there is nothing to wait for.
        setLoaded(true);
        co_return;
    }
    if (!running_.isValid()) {
        const QString uid = uid_;
        const quint64 generation = generation_;
        running_ = SharedTask<void>(load(uid, generation));
    }
    // Waits on its own copy of the handle, because setUid() may replace running_ during the wait.
    const SharedTask<void> running = running_;
    QPointer self(this);
    const QString uid = uid_;
    const quint64 generation = generation_;
    co_await running.get();
    // The next call loads again: a deferred cloud step is retried then.
    if (self && self->owns(uid, generation)) self->running_ = SharedTask<void>();
}

// Contains no co_await, so once started it runs to its end without letting an account change in
// between.
QCoro::Task<void> PickerVisibilityService::ensureCacheLoaded() {
    setUid(signedInUid());
    if (uid_.isEmpty()) {
        setLoaded(true);
        co_return;
    }
    if (cacheLoadedUid_ == uid_) co_return;
    const std::optional<QString> stored = PreferencesStore::instance().getString(preferenceKey(uid_));
    if (stored) {
        // Text that does not parse becomes an empty document and takes the warning branch.
        // Visibility and time then keep their reset values, so a cloud copy with any positive time
        // wins.
        const QJsonDocument doc = JsonVariant::parseText<QJsonDocument>(stored->toUtf8()).value_or(QJsonDocument());
        if (!doc.isObject()) {
            logger().w("Picker visibility cache could not be read");
        } else {
            setVisibility(PickerVisibility::fromMap(doc.object(), sessionLanguageCodes()));
            updatedAt_ = timestampOf(doc.object().value(QStringLiteral("updatedAt")));
        }
    }
    // Set even when nothing was stored or readable, so the preferences are read once per adopted
    // account.
    cacheLoadedUid_ = uid_;
    setLoaded(true);
}

QCoro::Task<void> PickerVisibilityService::load(QString uid, quint64 generation) {
    QPointer self(this);
    try {
        co_await ensureCacheLoaded();
        // `self` is tested first: after a suspension the service may be gone, and owns() reads its
        // members.
        if (!self || !owns(uid, generation)) co_return;
        // With the region not ready, cloudLoadedUid_ stays unset and a later load tries again.
        // Once it is set, the cloud step is skipped until the account changes.
        if (!cloud_->regionReady(uid) || cloudLoadedUid_ == uid) co_return;
        // Has its own handler so that a failed read of the user document does not stop the
        // visibility settings below from loading.
        try {
            QCoro::Task<std::optional<QVariantMap>> reading = cloud_->userDocument(uid);
            const std::optional<QVariantMap> user = co_await std::move(reading);
            if (!self || !owns(uid, generation)) co_return;
            // A missing document, a missing field and an empty string all come out as nullopt,
            // meaning no saved default.
            auto text = [&user](const char *key) -> std::optional<QString> {
                const QString v = user ? user->value(QLatin1String(key)).toString() : QString();
                return v.isEmpty() ? std::nullopt : std::optional<QString>(v);
            };
            savedDefaultType_ = text("preferredMeetingType");
            savedDefaultCustomId_ = text("preferredCustomSessionTypeId");
            emit defaultsChanged();
        } catch (const std::exception &e) {
            if (!self) co_return;
            logger().w("Picker visibility default could not be read", exceptionText(e));
        }
        // Checked again because the wait above gave the account or its region time to change.
        if (!owns(uid, generation) || !cloud_->regionReady(uid)) co_return;
        QCoro::Task<std::optional<QJsonObject>> reading = cloud_->readSettings(uid);
        const std::optional<QJsonObject> doc = co_await std::move(reading);
        if (!self || !owns(uid, generation)) co_return;
        const qint64 cloudTime = doc ? timestampOf(doc->value(QStringLiteral("updatedAt"))) : 0;
        const bool localExists = PreferencesStore::instance().contains(preferenceKey(uid));
        // With a local time of 1000, a cloud time of 2000 replaces the local copy. At 2000 on both
        // sides nothing is written, and a local 3000 is uploaded with its own time. With a local
        // copy but no cloud document, the local one is uploaded.
        if (doc && !doc->isEmpty() && updatedAt_ < cloudTime) {
            setVisibility(PickerVisibility::fromMap(*doc, sessionLanguageCodes()));
            // Takes the cloud's time, not the present one, so both copies compare as equal on the
            // next load.
            updatedAt_ = cloudTime;
            // Caches the cleaned value, so entries dropped by fromMap() do not reach the
            // preferences.
            QCoro::Task<void> caching = writeCache(uid, withTime(visibility_.toJson(), cloudTime));
            co_await std::move(caching);
            if (self && owns(uid, generation)) cloudLoadedUid_ = uid;
        } else if (localExists) {
            if (doc && cloudTime >= updatedAt_) {
                cloudLoadedUid_ = uid;
            } else {
                QCoro::Task<void> uploading = writeCloud(uid, generation, visibility_.toJson(), updatedAt_);
                co_await std::move(uploading);
                if (!self || !owns(uid, generation)) co_return;
                cloudLoadedUid_ = uid;
            }
        } else {
            // No newer cloud copy and no stored local one: the defaults stand, and nothing is
            // uploaded for a user who has chosen nothing.
            cloudLoadedUid_ = uid;
        }
    } catch (const std::exception &e) {
        if (self) logger().w("Picker visibility load deferred", exceptionText(e));
    }
}

// Listeners see the new value before the first write begins; the two writes follow, and their
// failures are logged rather than thrown to the caller.
QCoro::Task<void> PickerVisibilityService::save(PickerVisibility value) {
    setUid(signedInUid());
    if (uid_.isEmpty()) co_return;
    const QString uid = uid_;
    const quint64 generation = generation_;
    if (value.shownSessionLanguages && value.shownSessionLanguages->isEmpty()) value.shownSessionLanguages.reset();
    setVisibility(std::move(value));
    // Marks the cache as read, so a later ensureCacheLoaded() does not put the stored value over
    // this newer one.
    cacheLoadedUid_ = uid;
    setLoaded(true);
    // Strictly rises even if the clock stands still or steps back: with a last time of 7000 and a
    // clock at 5000 the save gets 7001. A save therefore always counts as newer than the copy it
    // was made from.
    updatedAt_ = std::max(Clock::instance().now().toMSecsSinceEpoch(), updatedAt_ + 1);
    // Time and map are taken now, because another save may change the members while this one
    // waits. Both writes then carry the same pair.
    const qint64 updatedAt = updatedAt_;
    const QJsonObject map = visibility_.toJson();
    QPointer self(this);
    // The preferences come first, so the choice is on the device before the upload is tried.
    QCoro::Task<void> caching = writeCache(uid, withTime(map, updatedAt));
    co_await std::move(caching);
    if (!self) co_return;
    QCoro::Task<void> uploading = writeCloud(uid, generation, map, updatedAt);
    co_await std::move(uploading);
}

QCoro::Task<void> PickerVisibilityService::writeCache(QString uid, QJsonObject map) {
    const QString text = QString::fromUtf8(QJsonDocument(map).toJson(QJsonDocument::Compact));
    try {
        // Captures copies of the uid and text, not the service. A write queued before an account
        // change still lands under the key of the account it belongs to.
        auto job = [uid, text]() -> QCoro::Task<void> {
            // A refused write is turned into an exception so that it reaches the handler below and
            // is logged.
            if (!PreferencesStore::instance().setString(preferenceKey(uid), text))
                throw std::runtime_error("the preference store refused the write");
            co_return;
        };
        QCoro::Task<void> queued = cacheWrites_->run(std::move(job));
        co_await std::move(queued);
    } catch (const std::exception &e) {
        // Ends the failure here, so save() still goes on to the cloud write.
        logger().w("Picker visibility cache save failed", exceptionText(e));
    }
}

QCoro::Task<void> PickerVisibilityService::writeCloud(QString uid, quint64 generation, QJsonObject map, qint64 updatedAt) {
    if (!owns(uid, generation) || !cloud_->regionReady(uid)) co_return;
    QPointer self(this);
    try {
        auto job = [self, uid, generation, map, updatedAt]() -> QCoro::Task<void> {
            // Repeats the check made before queuing, since the job may have waited while the
            // account, the region or the service went away.
            if (!self || !self->owns(uid, generation) || !self->cloud_->regionReady(uid)) co_return;
            QCoro::Task<void> writing = self->cloud_->writeSettings(uid, map, updatedAt);
            co_await std::move(writing);
        };
        QCoro::Task<void> queued = cloudWrites_->run(std::move(job));
        co_await std::move(queued);
    } catch (const std::exception &e) {
        logger().w("Picker visibility cloud save failed; keeping local preference", exceptionText(e));
    }
}

// Edits a copy and saves the whole visibility, so the other settings travel along unchanged.
// Hiding an already hidden prompt adds no duplicate, and showing one that is not hidden removes
// nothing.
QCoro::Task<void> PickerVisibilityService::setPromptHidden(QString sessionType, QString promptId, bool hidden) {
    PickerVisibility next = visibility_;
    QStringList set = next.hiddenQuickPrompts.value(sessionType);
    if (hidden && !set.contains(promptId)) set << promptId;
    if (!hidden) set.removeAll(promptId);
    // Showing the last hidden prompt leaves an empty list under the type, which reads the same as
    // no entry through hiddenPromptsFor().
    next.hiddenQuickPrompts.insert(sessionType, set);
    QCoro::Task<void> saving = save(std::move(next));
    co_await std::move(saving);
}

void PickerVisibilityService::setSavedDefaultSessionType(const QString &uid, const QString &sessionType,
                                                         const std::optional<QString> &customId) {
    setUid(signedInUid());
    // A choice made for an account that is no longer signed in is dropped, so it cannot become the
    // next account's default.
    if (uid_ != uid || signedInUid() != uid) return;
    // Changes memory only; neither the preferences nor the cloud is written here.
    savedDefaultType_ = sessionType;
    savedDefaultCustomId_ = customId;
    emit defaultsChanged();
}

std::optional<QString> PickerVisibilityService::defaultSessionType() const {
    // Custom session types come with their own subsystem; until then none is known.
    if (savedDefaultType_) return savedDefaultType_;
    // The local shared_ptr keeps the source alive through the call even if setDashboardDefaults()
    // replaces it. An empty type from the dashboard counts as none.
    if (const std::shared_ptr<DashboardDefaults> dashboard = dashboardDefaults()) {
        const QString id = dashboard->meetingType();
        if (!id.isEmpty()) return id;
    }
    return std::nullopt;
}

std::optional<QString> PickerVisibilityService::defaultSessionLanguage() const {
    const std::shared_ptr<DashboardDefaults> dashboard = dashboardDefaults();
    if (!dashboard) return std::nullopt;
    return dashboard->meetingLanguage();
}

// The selected and the default type stay listed even when hidden, so a picker does not lose its
// current choice. With "a" hidden and "custom:a" selected, "custom:a" is still returned.
QStringList PickerVisibilityService::filterTypes(const QStringList &ids, const QString &selectedId) const {
    QStringList keep{selectedId};
    if (auto d = defaultSessionType()) keep << *d;
    return visibleSessionTypes(ids, visibility_.hiddenSessionTypes, keep);
}

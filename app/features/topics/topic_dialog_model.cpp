#include "features/topics/topic_dialog_model.h"

#include "features/topics/topic_color_palette.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "ui/theme/theme_palette.h"

namespace {

// The default icon: the folder glyph.
const QString kDefaultIconName = QStringLiteral("57559");

QString hexName(QRgb color) { return QStringLiteral("#") + TopicDialogModel::storedColor(color); }

}  // namespace

QString TopicDialogModel::storedColor(QRgb color) { return QString::number(color & 0xFFFFFFu, 16).rightJustified(6, u'0'); }

TopicDialogModel::TopicDialogModel(QObject *parent) : TopicDialogModel(appEnvironment(), parent) {}

TopicDialogModel::TopicDialogModel(Environment environment, QObject *parent) : QObject(parent), env_(std::move(environment)) {
    startCreate();
}

void TopicDialogModel::startCreate(const QString &initialName) {
    ++generation_;
    topic_.reset();
    name_ = initialName;
    description_.clear();
    context_.clear();
    color_ = topicColorPalette().front();
    iconName_ = kDefaultIconName;
    showDescription_ = false;
    descriptionAutofocus_ = false;
    useOtherSessions_ = true;
    saving_ = false;
    nameMissing_ = false;
    createdTopicId_ = -1;
    fromSession_ = false;
    draftUnavailable_ = false;
    draftNote_.clear();
    emit changed();
}

bool TopicDialogModel::startEditAt(int topicIndex) {
    const std::vector<Topic> topics = env_.topics ? env_.topics() : std::vector<Topic>();
    if (topicIndex < 0 || topicIndex >= int(topics.size())) return false;
    startEdit(topics[std::size_t(topicIndex)]);
    return true;
}

void TopicDialogModel::startEdit(Topic topic) {
    startCreate();
    name_ = topic.name;
    description_ = topic.description.value_or(QString());
    context_ = topic.topicContext.value_or(QString());
    color_ = parseHexColor(topic.color.value_or(QString())).value_or(topicColorPalette().front());
    if (topic.iconName && !topic.iconName->isEmpty()) iconName_ = *topic.iconName;
    showDescription_ = !description_.trimmed().isEmpty();
    topic_ = std::move(topic);
    emit changed();
}

void TopicDialogModel::startCreateFromSession(const QString &name, const QString &context, bool draftUnavailable, const QString &note) {
    startCreate(name);
    context_ = context.left(kMaxContextLength);
    fromSession_ = true;
    draftUnavailable_ = draftUnavailable;
    draftNote_ = note;
    emit changed();
}

void TopicDialogModel::setName(const QString &name) {
    if (name_ == name) return;
    name_ = name;
    if (!name_.isEmpty()) nameMissing_ = false;
    emit changed();
}

void TopicDialogModel::setDescription(const QString &description) {
    if (description_ == description) return;
    description_ = description;
    emit changed();
}

void TopicDialogModel::setTopicContext(const QString &context) {
    const QString kept = context.left(kMaxContextLength);
    if (context_ == kept) return;
    context_ = kept;
    emit changed();
}

QStringList TopicDialogModel::paletteColors() const {
    QStringList colors;
    for (QRgb color : topicColorPalette()) colors << hexName(color);
    return colors;
}

QStringList TopicDialogModel::paletteInk() const {
    QStringList colors;
    for (const TopicWallpaper &w : topicWallpapers()) colors << hexName(w.inkColor);
    return colors;
}

int TopicDialogModel::colorIndex() const {
    const std::vector<QRgb> &palette = topicColorPalette();
    for (std::size_t i = 0; i < palette.size(); ++i)
        if (palette[i] == color_) return int(i);
    return -1;
}

void TopicDialogModel::setUseOtherSessions(bool value) {
    if (saving_ || useOtherSessions_ == value) return;
    useOtherSessions_ = value;
    emit changed();
}

void TopicDialogModel::pickColor(int index) {
    const std::vector<QRgb> &palette = topicColorPalette();
    if (index < 0 || index >= int(palette.size()) || saving_) return;
    color_ = palette[std::size_t(index)];
    emit changed();
}

void TopicDialogModel::addDescription() {
    if (showDescription_) return;
    descriptionAutofocus_ = true;
    showDescription_ = true;
    emit changed();
}

void TopicDialogModel::save() { fireAndForget(saveTopic(), QStringLiteral("[TopicDialog] Save failed")); }

QCoro::Task<void> TopicDialogModel::saveTopic() {
    if (saving_) co_return;
    saving_ = true;
    emit changed();
    QPointer<TopicDialogModel> self(this);
    const int generation = generation_;
    std::exception_ptr failure;
    try {
        co_await persist();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && generation_ == generation && saving_) {
        saving_ = false;
        emit changed();
    }
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> TopicDialogModel::persist() {
    // Only an empty name fails; blanks are kept as typed.
    if (name_.isEmpty()) {
        nameMissing_ = true;
        emit changed();
        co_return;
    }
    QPointer<TopicDialogModel> self(this);
    const int generation = generation_;
    const QString trimmedContext = context_.trimmed();
    const std::optional<QString> context = trimmedContext.isEmpty() ? std::nullopt : std::optional<QString>(trimmedContext);
    const QString color = storedColor(color_);
    if (!topic_) {
        if (!env_.create) co_return;
        auto creating = env_.create(name_, description_.isEmpty() ? std::nullopt : std::optional<QString>(description_), color, iconName_,
                                    context, useOtherSessions_);
        const std::optional<Topic> created = co_await std::move(creating);
        // The controller reports its own failures: the dialog closes either way.
        if (!self || generation_ != generation) co_return;
        createdTopicId_ = created && created->id ? *created->id : -1;
        emit finished(created.has_value());
        co_return;
    }
    const Topic &topic = *topic_;
    const bool contextChanged = context != topic.topicContext;
    const bool descriptionChanged = description_ != topic.description.value_or(QString());
    TopicController::TopicEdit edit;
    edit.name = name_;
    edit.color = color;
    edit.iconName = iconName_;
    if (descriptionChanged) edit.description = description_;
    if (contextChanged) {
        edit.newTopicContext = context.value_or(QString());
        edit.newTopicContextUpdatedAt = Clock::instance().now();
    }
    if (!env_.update) co_return;
    auto updating = env_.update(topic, edit);
    const bool updated = co_await std::move(updating);
    // A failed edit keeps the dialog open: the controller's error toast stands and the user may retry.
    if (self && generation_ == generation && updated) emit finished(true);
}

#include "features/topics/topic_picker_models.h"

#include "features/topics/topic_choices.h"
#include "features/topics/topic_assignment_requests.h"
#include "features/topics/topic_draft_requests.h"

#include <QFont>
#include <QFontMetricsF>
#include <QJSEngine>
#include <QQmlEngine>

// ---------------------------------------------------------------- the chip

void TopicFilterChipModel::setTopics(const QVariantList &topics) {
    if (topics_ == topics) return;
    topics_ = topics;
    emit changed();
}

void TopicFilterChipModel::setSelectedKey(const QString &key) {
    if (selectedKey_ == key) return;
    selectedKey_ = key;
    emit changed();
}

void TopicFilterChipModel::setSearchText(const QString &text) {
    if (searchText_ == text) return;
    searchText_ = text;
    emit changed();
}

QVariantList TopicFilterChipModel::rows() const { return topic_choices::chipVisible(topics_, searchText_); }

QVariantMap TopicFilterChipModel::selectedRow() const {
    if (selectedKey_.isEmpty()) return {};
    for (const QVariant &row : topics_)
        if (row.toMap().value(QStringLiteral("key")).toString() == selectedKey_) return row.toMap();
    return {};
}

bool TopicFilterChipModel::showSearch() const { return topics_.size() > topic_choices::kSearchThreshold; }

bool TopicFilterChipModel::noMatches() const { return !searchText_.isEmpty() && rows().isEmpty(); }

QVariantMap TopicFilterChipModel::placement(double chipX, double chipY, double chipWidth, double chipHeight, double windowWidth,
                                            double windowHeight, const QString &noTopicText, const QStringList &actionTexts) const {
    QFont plain;
    plain.setPixelSize(13);
    QFont bold = plain;
    bold.setBold(true);
    QFont medium = plain;
    medium.setWeight(QFont::Medium);
    const QFontMetricsF plainMetrics(plain), boldMetrics(bold), mediumMetrics(medium);
    const bool nothingSelected = selectedRow().isEmpty();
    std::vector<double> widths;
    if (!noTopicText.isEmpty()) {
        // "No topic" is bold with the check mark while no topic is shown.
        widths.push_back((nothingSelected ? boldMetrics : plainMetrics).horizontalAdvance(noTopicText) + 64 + (nothingSelected ? 16 : 0));
    }
    for (const QVariant &value : topics_) {
        const QVariantMap row = value.toMap();
        const bool selected = row.value(QStringLiteral("key")).toString() == selectedKey_ && !selectedKey_.isEmpty();
        const QString name = row.value(QStringLiteral("name")).toString();
        widths.push_back((selected ? boldMetrics : plainMetrics).horizontalAdvance(name) + 64 + (selected ? 16 : 0) +
                         (row.value(QStringLiteral("isTeam")).toBool() ? 21 : 0));
    }
    for (const QString &text : actionTexts) widths.push_back(mediumMetrics.horizontalAdvance(text) + 64);
    const double width = topic_choices::dropdownWidth(widths, showSearch(), chipWidth, windowWidth);
    const topic_choices::Placement p =
        topic_choices::placeDropdown(QRectF(chipX, chipY, chipWidth, chipHeight), width, windowWidth, windowHeight, 0, 0);
    return QVariantMap{{QStringLiteral("x"), p.x},
                       {QStringLiteral("y"), p.y},
                       {QStringLiteral("width"), width},
                       {QStringLiteral("maxHeight"), p.maxHeight},
                       {QStringLiteral("upwards"), p.upwards}};
}

// ---------------------------------------------------------------- the dialog

void TopicAssignmentDialogModel::setTopics(const QVariantList &topics) {
    if (topics_ == topics) return;
    topics_ = topics;
    emit changed();
}

void TopicAssignmentDialogModel::setSearchText(const QString &text) {
    if (searchText_ == text) return;
    searchText_ = text;
    emit changed();
}

QVariantList TopicAssignmentDialogModel::rows() const { return topic_choices::dialogVisible(topics_, searchText_); }

bool TopicAssignmentDialogModel::showSearch() const { return topics_.size() > topic_choices::kSearchThreshold; }

// ---------------------------------------------------------------- the dialog's host

TopicAssignmentDialogHost::TopicAssignmentDialogHost() {
    TopicAssignmentRequests &requests = TopicAssignmentRequests::instance();
    connect(&requests, &TopicAssignmentRequests::requested, this, &TopicAssignmentDialogHost::requested);
}

TopicAssignmentDialogHost *TopicAssignmentDialogHost::create(QQmlEngine *, QJSEngine *) {
    static TopicAssignmentDialogHost *host = new TopicAssignmentDialogHost();
    QJSEngine::setObjectOwnership(host, QJSEngine::CppOwnership);
    return host;
}

void TopicAssignmentDialogHost::finish(int request, const QString &result) { TopicAssignmentRequests::instance().finish(request, result); }

// ---------------------------------------------------------------- the draft's progress

TopicDraftProgressHost::TopicDraftProgressHost() {
    TopicDraftRequests &requests = TopicDraftRequests::instance();
    connect(&requests, &TopicDraftRequests::requested, this, &TopicDraftProgressHost::requested);
    connect(&requests, &TopicDraftRequests::closeRequested, this, &TopicDraftProgressHost::closeRequested);
}

TopicDraftProgressHost *TopicDraftProgressHost::create(QQmlEngine *, QJSEngine *) {
    static TopicDraftProgressHost *host = new TopicDraftProgressHost();
    QJSEngine::setObjectOwnership(host, QJSEngine::CppOwnership);
    return host;
}

void TopicDraftProgressHost::cancel(int request) { TopicDraftRequests::instance().cancel(request); }

/*
 * Turns the state of LocalLlmController into labels, levels and variant maps for a settings panel,
 * and passes the user's actions back to it. Controller changes and memory refreshes both emit
 * changed(), after which the getters compute their values anew. The catalogue adds file sizes,
 * archive flags and download options to the controller's fits. At start the runtime is probed and
 * then the models are scored, while a timer renews the memory reading. The controller can be
 * absent, so getters have a fallback value and actions then do nothing.
 */
#include "features/local_ai/local_llm_settings_model.h"

#include "features/local_ai/local_llm_controller.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "features/local_ai/local_llm_catalog.h"
#include "core/downloads/gguf_metadata_reader.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

#include <QUrl>

#include <cmath>
#include <stdexcept>

namespace {

constexpr auto kMemoryRefresh = std::chrono::seconds(10);
// The word the device-specific messages select their text by.
const QString kDevice = QStringLiteral("mac");

AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

QString oneDecimal(double value) { return QString::number(value, 'f', 1); }

// Turns a share between 0 and 1 into a whole layout weight from 0 to 1000: 0.254 gives 254, and
// 1.2 is held at 1000.
int weight(double share) { return std::clamp(static_cast<int>(std::lround(share * 1000.0)), 0, 1000); }

QString availabilityLabel(const QString &availability) {
    const AppLocalizations t = texts();
    if (availability == QLatin1String("inUse")) return t.modelPickerInUse();
    if (availability == QLatin1String("downloaded")) return t.modelPickerStatusDownloaded();
    if (availability == QLatin1String("included")) return t.modelPickerStatusIncluded();
    if (availability == QLatin1String("ready")) return t.modelPickerStatusReady();
    // Other states, such as notDownloaded and none, have no label.
    return {};
}

QVariantMap chip(const QString &label, const QString &tone) {
    return {{QStringLiteral("label"), label}, {QStringLiteral("tone"), tone}};
}

QString pathOf(const QString &pathOrUrl) {
    const QUrl url(pathOrUrl);
    return url.isLocalFile() ? url.toLocalFile() : pathOrUrl;
}

}  // namespace

LocalLlmSettingsModel::LocalLlmSettingsModel(QObject *parent) : LocalLlmSettingsModel(appSources(), true, parent) {}

LocalLlmSettingsModel::LocalLlmSettingsModel(std::shared_ptr<Sources> sources, bool startWork, QObject *parent)
    : QObject(parent), sources_(std::move(sources)) {
    // Missing sources are a programming error and throw, whereas a missing controller is accepted
    // below.
    if (!sources_) throw std::invalid_argument("LocalLlmSettingsModel needs its sources");
    controller_ = sources_->controller();
    // Without a controller the model stays idle: no connection, no timer and no first memory
    // reading.
    if (!controller_) return;
    connect(controller_, &LocalLlmController::changed, this, &LocalLlmSettingsModel::changed);
    // With startWork false the getters still follow the controller, but nothing is probed and
    // memory_ is not filled from here.
    if (!startWork) return;
    fireAndForget(probeAndScore(), QStringLiteral("[LocalLlmSettings] Probe and scoring failed"), FailureLogLevel::Warning);
    timer_ = Clock::instance().createTimer(this);
    connect(timer_, &ClockTimer::timeout, this, &LocalLlmSettingsModel::refreshMemory);
    timer_->start(kMemoryRefresh);
    // The timer first fires after 10 s, so the first reading is taken at once.
    refreshMemory();
}

LocalLlmSettingsModel::~LocalLlmSettingsModel() {
    if (timer_) timer_->stop();
}

LocalLlmController *LocalLlmSettingsModel::controller() const { return controller_.data(); }

// ---- labels and levels

QString LocalLlmSettingsModel::fitLabel(FitLevel level, RunMode mode) {
    const AppLocalizations t = texts();
    QString label;
    switch (level) {
    case FitLevel::perfect:
    case FitLevel::good: label = t.localAiModelFitGreat(); break;
    case FitLevel::marginal: label = t.localAiModelFitTight(); break;
    case FitLevel::tooTight: label = t.localAiModelFitWontFit(); break;
    }
    // The suffix is added to whichever grade was chosen, too tight included. perfect and good
    // share one text, so only three grades are visible.
    if (mode == RunMode::cpuOffload || mode == RunMode::cpuOnly) label += t.localAiModelFitSlowSuffix();
    return label;
}

QString LocalLlmSettingsModel::fitChipLabel(FitLevel level, RunMode mode) {
    // Drops the check mark (U+2713) a label may carry; simplified() then removes the space it
    // leaves behind.
    return fitLabel(level, mode).remove(QChar(0x2713)).simplified();
}

QString LocalLlmSettingsModel::fitTone(FitLevel level) {
    switch (level) {
    case FitLevel::perfect:
    case FitLevel::good: return QStringLiteral("good");
    case FitLevel::marginal: return QStringLiteral("warning");
    case FitLevel::tooTight: return QStringLiteral("bad");
    }
    // Reached only by a value outside the enum, so that the function returns something on every
    // path.
    return QStringLiteral("neutral");
}

// The lower bounds are inclusive: 75 gives 4 and 74.9 gives 3. The scale starts at 1, so even the
// weakest model fills one step.
int LocalLlmSettingsModel::qualityLevel(double quality) {
    if (quality >= 85) return 5;
    if (quality >= 75) return 4;
    if (quality >= 65) return 3;
    if (quality >= 50) return 2;
    return 1;
}

// Uses the same five steps, with bounds that double from 5 to 40 tokens per second; 12 gives 3.
int LocalLlmSettingsModel::speedLevel(double tokensPerSecond) {
    if (tokensPerSecond >= 40) return 5;
    if (tokensPerSecond >= 20) return 4;
    if (tokensPerSecond >= 10) return 3;
    if (tokensPerSecond >= 5) return 2;
    return 1;
}

// Splits total memory into system, model and remaining parts. With 16 GB in total, 10 available
// and a model needing 6.4, the model is rounded to 6, system is 6 and 4 remain, which gives the
// weights 375, 375 and 250. Without a fit the model part is 0 and the rest is shown as available.
std::optional<LocalLlmSettingsModel::MemoryBar> LocalLlmSettingsModel::memoryBarOf(const std::optional<LiveMemory> &memory,
                                                                                  const std::optional<ModelFit> &fit) {
    // The negated comparison also refuses a total that is not a number, besides zero and negative
    // ones, so the divisions below have a usable divisor.
    if (!memory || !(memory->totalGb > 0)) return std::nullopt;
    const double total = memory->totalGb;
    const double available = memory->availableGb;
    const double system = total - available;
    // Rounded to whole gigabytes, like the memory chip in catalogCard(), so that bar and chip
    // agree.
    const double model = fit ? static_cast<double>(std::lround(fit->memoryRequiredGb)) : 0.0;
    const double remaining = std::clamp(available - model, 0.0, total);
    MemoryBar bar;
    bar.systemWeight = weight(system / total);
    // The model's part ends at the available memory. A model of 20 GB with 10 of 16 GB available
    // gets 625 and leaves 0, while the legend still names 20.0 GB. The inner max() keeps the upper
    // bound of the clamp from falling below its lower one.
    bar.modelWeight = fit ? weight(std::clamp(model, 0.0, std::max(available, 0.0)) / total) : 0;
    bar.remainingWeight = weight(remaining / total);
    const AppLocalizations t = texts();
    bar.headerValue = fit ? fitLabel(fit->fitLevel, fit->runMode) : t.localAiMemoryAvailableValue(oneDecimal(available) + QStringLiteral(" GB"));
    bar.remainingTone = fit ? fitTone(fit->fitLevel) : QStringLiteral("neutral");
    bar.legend << QStringLiteral("System");
    if (fit) bar.legend << QStringLiteral("AI model (") + oneDecimal(model) + QStringLiteral(" GB)");
    bar.legend << (fit ? QStringLiteral("Remaining (") + oneDecimal(remaining) + QStringLiteral(" GB)") : QStringLiteral("Available"));
    bar.legend << QString::number(total, 'f', 0) + QStringLiteral(" GB total");
    return bar;
}

double LocalLlmSettingsModel::localAiStorageUsedGb(const std::vector<std::pair<QString, double>> &entries,
                                                    const std::map<QString, bool> &downloaded) {
    double sum = 0;
    for (const auto &[name, size] : entries) {
        // A name absent from the map counts as not downloaded, just like one marked false. For
        // sizes 2.5 and 4.0 with only the first marked true, the sum is 2.5.
        const auto it = downloaded.find(name);
        if (it != downloaded.end() && it->second) sum += size;
    }
    return sum;
}

QString LocalLlmSettingsModel::customModelSubtitle(const CustomModelEntry &entry) {
    // The descriptive text needs a non-empty size label and a quantization whose bit depth is
    // known. If either is lacking, the file path is shown instead.
    if (entry.sizeLabel && !entry.sizeLabel->isEmpty() && entry.quantization) {
        if (const std::optional<QString> bits = quantizationBitDepthLabel(*entry.quantization))
            return *entry.sizeLabel + QStringLiteral(" parameters \u2022 ") + *bits + QStringLiteral(" quantized");
    }
    return entry.absolutePath;
}

// ---- panel state

bool LocalLlmSettingsModel::checking() const {
    const LocalLlmController *c = controller();
    // An empty optional means the probe has not answered yet. An answer of false ends the checking
    // state as well.
    return !c || !c->runtimeAvailable().has_value();
}

bool LocalLlmSettingsModel::blocked() const {
    const LocalLlmController *c = controller();
    return c && c->isHardwareBlocked();
}

bool LocalLlmSettingsModel::enabled() const {
    const LocalLlmController *c = controller();
    return c && c->isEnabled();
}

bool LocalLlmSettingsModel::downloading() const {
    const LocalLlmController *c = controller();
    return c && c->isDownloading();
}

bool LocalLlmSettingsModel::modelNeeded() const {
    const LocalLlmController *c = controller();
    return c && c->isEnabled() && !c->isModelReady() && !c->isDownloading();
}

// The order of the tests decides when several states hold: a selected catalogue model that is
// being downloaded is "catalog", not "downloading". inUseCard() tests its first three cases in the
// same order, and the two must be changed together.
QString LocalLlmSettingsModel::inUseKind() const {
    const LocalLlmController *c = controller();
    if (!c) return {};
    if (c->selectedModelFit()) return QStringLiteral("catalog");
    if (c->selectedCustomModel()) return QStringLiteral("custom");
    if (c->isDownloading()) return QStringLiteral("downloading");
    if (c->isModelReady()) return QStringLiteral("ready");
    // No fits and no message means there is nothing to show yet. With either of them present and
    // nothing selected, the kind stays empty.
    if (c->modelFits().empty() && c->statusMessage().isEmpty()) return QStringLiteral("spinner");
    return {};
}

QVariantMap LocalLlmSettingsModel::inUseCard() const {
    const LocalLlmController *c = controller();
    if (!c) return {};
    if (const std::optional<ModelFit> fit = c->selectedModelFit()) return catalogCard(*fit, true);
    if (const std::optional<CustomModelEntry> custom = c->selectedCustomModel()) return customCard(*custom, true, false, false);
    // The download belongs to a model with neither a fit nor a custom entry, so a reduced card is
    // built from the selected name alone.
    if (c->isDownloading()) {
        QVariantMap card;
        card.insert(QStringLiteral("key"), c->selectedModel());
        card.insert(QStringLiteral("title"), c->selectedModel());
        card.insert(QStringLiteral("selected"), true);
        card.insert(QStringLiteral("availability"), QStringLiteral("none"));
        card.insert(QStringLiteral("downloading"), true);
        // Once the progress has reached 1 the download is only finishing up, so cancelling is no
        // longer offered.
        card.insert(QStringLiteral("action"), downloadStatus().value(QStringLiteral("finishing")).toBool() ? QString() : QStringLiteral("cancel"));
        return card;
    }
    return {};
}

QString LocalLlmSettingsModel::readyText() const {
    const LocalLlmController *c = controller();
    return c ? texts().localAiReady(c->displayNameOf(c->selectedModel())) : QString();
}

QString LocalLlmSettingsModel::otherOptionsTitle() const { return texts().modelPickerOtherOptionsOn(kDevice); }

QVariantList LocalLlmSettingsModel::otherCards() const {
    const LocalLlmController *c = controller();
    if (!c) return {};
    std::vector<ModelFit> others;
    const std::optional<ModelFit> selectedFit = c->selectedModelFit();
    for (const ModelFit &fit : c->modelFits())
        if (!selectedFit || fit.model.name != selectedFit->model.name) others.push_back(fit);
    others = otherModelsOrder<ModelFit>(std::move(others), [](const ModelFit &fit) {
        const std::optional<CatalogEntry> entry = LlmModelCatalog::findByName(fit.model.name);
        // The sort key is the archived flag and the file size. A fit without a catalogue entry
        // counts as not archived and 0 GB.
        return OrderKey{entry && entry->archived, entry ? entry->fileSizeGb : 0.0};
    });
    QVariantList out;
    for (const ModelFit &fit : others) out << catalogCard(fit, false);
    // selectedModel() holds the id when a custom model is selected, so comparing ids leaves that
    // one out. Custom cards follow the catalogue cards and can be tapped only while no download
    // runs.
    for (const CustomModelEntry &entry : c->customModels())
        if (entry.id != c->selectedModel()) out << customCard(entry, false, false, !c->isDownloading());
    return out;
}

QString LocalLlmSettingsModel::statusText() const {
    const LocalLlmController *c = controller();
    // Hidden during a download, when downloadStatus() supplies the text. managerStatusText()
    // returns the message in both cases.
    return c && !c->isDownloading() ? c->statusMessage() : QString();
}

QString LocalLlmSettingsModel::managerStatusText() const {
    const LocalLlmController *c = controller();
    return c ? c->statusMessage() : QString();
}

QVariantMap LocalLlmSettingsModel::downloadStatus() const {
    const LocalLlmController *c = controller();
    if (!c) return {};
    // Clamped so that the tests below can rely on 0 to 1. A progress of 0.427 shows as 43 % and
    // determinate; exactly 0 is indeterminate, and 1 switches to the finishing text.
    const double p = std::clamp(c->downloadProgress(), 0.0, 1.0);
    const AppLocalizations t = texts();
    QVariantMap status;
    status.insert(QStringLiteral("text"), p >= 1 ? t.modelPickerStatusFinishingUp() : t.modelPickerStatusDownloading(std::lround(100 * p)));
    status.insert(QStringLiteral("progress"), p);
    status.insert(QStringLiteral("determinate"), p > 0 && p < 1);
    status.insert(QStringLiteral("finishing"), p >= 1);
    status.insert(QStringLiteral("offUntilDone"), c->isModelReady() ? QString() : t.localAiOffUntilDownloaded());
    status.insert(QStringLiteral("detail"), p < 1 ? c->downloadDetail() : QString());
    return status;
}

QVariantMap LocalLlmSettingsModel::catalogCard(const ModelFit &fit, bool isSelected) const {
    // The controller must exist here; inUseCard() and otherCards() call this only after testing
    // for it.
    const LocalLlmController *c = controller();
    const AppLocalizations t = texts();
    const QString name = fit.model.name;
    const std::optional<CatalogEntry> entry = LlmModelCatalog::findByName(name);
    const auto found = c->downloadedModels().find(name);
    const bool downloaded = found != c->downloadedModels().end() && found->second;
    // Readiness and download state belong to the controller's selected model, so the two flags can
    // be true only on the selected card.
    const bool ready = isSelected && c->isModelReady();
    const bool downloadingThis = isSelected && c->isDownloading();
    const bool archived = entry && entry->archived;

    QVariantMap card;
    card.insert(QStringLiteral("key"), name);
    card.insert(QStringLiteral("title"), name);
    card.insert(QStringLiteral("subtitle"), t.modelPickerParameters(fit.model.parameterCount));
    const bool recommended = c->recommendedFit() && c->recommendedFit()->model.name == name;
    card.insert(QStringLiteral("recommended"), recommended);
    card.insert(QStringLiteral("recommendedLabel"), recommended ? t.modelPickerRecommendedFor(kDevice) : QString());
    card.insert(QStringLiteral("selected"), isSelected);
    QString availability = downloaded ? QStringLiteral("downloaded") : QStringLiteral("notDownloaded");
    // A running download overrides the downloaded flag, so a selected model that is being fetched
    // again is not shown as in use.
    if (downloadingThis) availability = QStringLiteral("notDownloaded");
    else if (isSelected && (ready || downloaded)) availability = QStringLiteral("inUse");
    card.insert(QStringLiteral("availability"), availability);
    card.insert(QStringLiteral("availabilityLabel"), availabilityLabel(availability));

    QVariantList chips;
    // The download size comes from the catalogue and is left out without an entry, while the
    // memory and fit chips need only the fit.
    if (entry) chips << chip(t.modelPickerDownloadSize(oneDecimal(entry->fileSizeGb) + QStringLiteral(" GB")), QStringLiteral("download"));
    chips << chip(t.modelPickerMemorySize(QString::number(std::lround(fit.memoryRequiredGb)) + QStringLiteral(" GB")), QStringLiteral("memory"));
    chips << chip(fitChipLabel(fit.fitLevel, fit.runMode), fitTone(fit.fitLevel));
    if (archived) chips << chip(t.localAiArchived(), QStringLiteral("neutral"));
    card.insert(QStringLiteral("chips"), chips);

    // A tap switches to another model, so its file must be present and no download may be running.
    card.insert(QStringLiteral("tappable"), !isSelected && downloaded && !c->isDownloading());
    QString action;
    // The selected card offers cancel until the progress reaches 1. Otherwise a download is
    // offered only for a catalogue entry that can be downloaded, is not archived and is not there
    // yet.
    if (downloadingThis) action = c->downloadProgress() < 1 ? QStringLiteral("cancel") : QString();
    else if (!downloaded && !archived && !ready && entry && entry->isDownloadable()) action = QStringLiteral("download");
    // Explains why the download button is missing when the catalogue entry offers nothing to
    // download.
    card.insert(QStringLiteral("note"), !downloaded && !archived && entry && !entry->isDownloadable() ? local_llm_download_texts::noVerifiedDownload() : QString());
    card.insert(QStringLiteral("action"), action);
    // Only the download button is ever disabled, because download() refuses a second one while
    // another runs. Cancel stays enabled.
    card.insert(QStringLiteral("actionEnabled"), action != QLatin1String("download") || !c->isDownloading());
    card.insert(QStringLiteral("downloading"), downloadingThis);
    // The delete controls disappear while this model is being downloaded, even if the map already
    // lists it as downloaded.
    const bool removable = downloaded && !downloadingThis;
    card.insert(QStringLiteral("removeLabel"), removable ? t.delete_() : QString());
    card.insert(QStringLiteral("removeTooltip"), removable ? t.localAiDeleteModel() + QStringLiteral(": ") + name : QString());
    card.insert(QStringLiteral("qualityLevel"), qualityLevel(fit.components.quality));
    card.insert(QStringLiteral("speedLevel"), speedLevel(fit.estimatedTps));
    card.insert(QStringLiteral("tooTightWarning"), isSelected && fit.fitLevel == FitLevel::tooTight
                                                       ? t.warning() + QStringLiteral(": ") + t.localAiModelTooTightWarningBody()
                                                       : QString());
    card.insert(QStringLiteral("deviceTest"), isSelected && ready);
    card.insert(QStringLiteral("custom"), false);
    return card;
}

// A custom entry brings no fit, so its card carries no memory or fit chip and no quality or speed
// level. The caller decides whether it can be removed or tapped, since that depends on the view
// showing it.
QVariantMap LocalLlmSettingsModel::customCard(const CustomModelEntry &entry, bool selected, bool removable, bool tappable) const {
    const AppLocalizations t = texts();
    QVariantMap card;
    card.insert(QStringLiteral("key"), entry.id);
    card.insert(QStringLiteral("title"), entry.name);
    card.insert(QStringLiteral("subtitle"), customModelSubtitle(entry));
    card.insert(QStringLiteral("recommended"), false);
    card.insert(QStringLiteral("selected"), selected);
    const QString availability = selected ? QStringLiteral("inUse") : QStringLiteral("downloaded");
    card.insert(QStringLiteral("availability"), availability);
    card.insert(QStringLiteral("availabilityLabel"), availabilityLabel(availability));
    // The size is in decimal gigabytes: 4,370,000,000 bytes read as 4.4 GB.
    card.insert(QStringLiteral("chips"),
                QVariantList{chip(t.localAiCustomModelBadge(), QStringLiteral("neutral")),
                             chip(oneDecimal(static_cast<double>(entry.fileSizeBytes) / 1e9) + QStringLiteral(" GB"), QStringLiteral("download"))});
    card.insert(QStringLiteral("tappable"), tappable);
    card.insert(QStringLiteral("action"), QString());
    card.insert(QStringLiteral("removeLabel"), removable ? t.localAiCustomModelRemove() : QString());
    card.insert(QStringLiteral("removeTooltip"), removable ? t.localAiCustomModelRemove() : QString());
    card.insert(QStringLiteral("tooltip"), entry.absolutePath);
    card.insert(QStringLiteral("custom"), true);
    return card;
}

// ---- memory and the manage view

QVariantMap LocalLlmSettingsModel::memoryBar() const {
    const LocalLlmController *c = controller();
    const std::optional<MemoryBar> bar = memoryBarOf(memory_, c ? c->selectedModelFit() : std::nullopt);
    // An empty map tells the view that there is no usable memory reading to draw.
    if (!bar) return {};
    return {{QStringLiteral("systemWeight"), bar->systemWeight},   {QStringLiteral("modelWeight"), bar->modelWeight},
            {QStringLiteral("remainingWeight"), bar->remainingWeight}, {QStringLiteral("headerValue"), bar->headerValue},
            {QStringLiteral("remainingTone"), bar->remainingTone}, {QStringLiteral("legend"), bar->legend}};
}

QString LocalLlmSettingsModel::storageUsedText() const {
    const LocalLlmController *c = controller();
    std::vector<std::pair<QString, double>> entries;
    // The sum uses the catalogue's sizes, not sizes measured on disk, and custom models are not
    // part of it.
    for (const CatalogEntry &e : LlmModelCatalog::entries()) entries.emplace_back(e.model.name, e.fileSizeGb);
    const double used = c ? localAiStorageUsedGb(entries, c->downloadedModels()) : 0.0;
    return texts().localAiStorageUsed(oneDecimal(used) + QStringLiteral(" GB"));
}

QVariantList LocalLlmSettingsModel::downloadedRows() const {
    const LocalLlmController *c = controller();
    QVariantList rows;
    if (!c) return rows;
    const AppLocalizations t = texts();
    for (const CatalogEntry &e : LlmModelCatalog::entries()) {
        const auto it = c->downloadedModels().find(e.model.name);
        // Being listed in the map is not enough; the value must be true as well.
        if (it == c->downloadedModels().end() || !it->second) continue;
        rows << QVariantMap{{QStringLiteral("name"), e.model.name},
                            {QStringLiteral("size"), oneDecimal(e.fileSizeGb) + QStringLiteral(" GB")},
                            {QStringLiteral("removeTooltip"), t.localAiDeleteModel() + QStringLiteral(": ") + e.model.name}};
    }
    return rows;
}

QVariantList LocalLlmSettingsModel::customCards() const {
    const LocalLlmController *c = controller();
    QVariantList out;
    if (!c) return out;
    // In contrast to otherCards(), cards here can be removed but not tapped, and the selected
    // model is included.
    for (const CustomModelEntry &entry : c->customModels()) out << customCard(entry, entry.id == c->selectedModel(), true, false);
    return out;
}

QString LocalLlmSettingsModel::deleteConfirmTitle(const QString &name) const { return texts().localAiDeleteConfirmTitle(name); }

QString LocalLlmSettingsModel::deleteConfirmBody(const QString &name) const {
    const std::optional<CatalogEntry> entry = LlmModelCatalog::findByName(name);
    const QString size = oneDecimal(entry ? entry->fileSizeGb : 0.0);
    const LocalLlmController *c = controller();
    // The wording depends on the selection alone, not on whether the model is ready. A name
    // without a catalogue entry gives a size of 0.0.
    const bool inUse = c && c->selectedModel() == name;
    return inUse ? texts().localAiDeleteConfirmBodyInUse(size) : texts().localAiDeleteConfirmBodyInactive(size);
}

QString LocalLlmSettingsModel::removeCustomTitle() const { return texts().localAiCustomModelRemoveTitle(); }

QString LocalLlmSettingsModel::removeCustomBody(const QString &id) const {
    const LocalLlmController *c = controller();
    return texts().localAiCustomModelRemoveBody(c ? c->displayNameOf(id) : id);
}

// ---- actions

void LocalLlmSettingsModel::selectModel(const QString &name) {
    if (LocalLlmController *c = controller()) c->selectModel(name);
}

void LocalLlmSettingsModel::download(const QString &name) {
    LocalLlmController *c = controller();
    // Refused during a download, because selecting another model would change the selection
    // beneath the running one.
    if (!c || c->isDownloading()) return;
    // Must come before startDownload(), which takes no name and so depends on the selection.
    c->selectModel(name);
    c->startDownload();
}

void LocalLlmSettingsModel::cancelDownload() {
    if (LocalLlmController *c = controller()) c->cancelDownload();
}

void LocalLlmSettingsModel::deleteModel(const QString &name) {
    if (LocalLlmController *c = controller()) c->deleteModelNamed(name);
}

void LocalLlmSettingsModel::removeCustomModel(const QString &id) {
    if (LocalLlmController *c = controller()) c->removeCustomModelById(id);
}

void LocalLlmSettingsModel::addCustomModelFile(const QString &pathOrUrl) {
    // The boolean result is dropped here; addCustomModel() itself tells the user about a refused
    // file.
    fireAndForget(addCustomModel(pathOrUrl), QStringLiteral("[LocalLlmSettings] Adding a model failed"));
}

QCoro::Task<bool> LocalLlmSettingsModel::addCustomModel(QString pathOrUrl) {
    // This object and the controller can both be deleted while the file is being added, so both
    // are held by guarded pointers and tested again after the wait.
    QPointer<LocalLlmSettingsModel> self(this);
    QPointer<LocalLlmController> c = controller();
    if (!c || pathOrUrl.isEmpty()) co_return false;
    QCoro::Task<bool> adding = c->addCustomModel(pathOf(pathOrUrl));
    const bool added = co_await std::move(adding);
    if (!added && self) {
        // The controller's own message is preferred; the general text steps in when that message
        // is empty or the controller is gone.
        const QString status = c ? c->statusMessage() : QString();
        self->sources_->errorToast(status.isEmpty() ? texts().localAiCustomModelAddFailed() : status);
    }
    co_return added;
}

void LocalLlmSettingsModel::refreshMemory() {
    memory_ = sources_->liveMemory();
    // Emitted after each reading, changed or not, so that memoryBar() is read again.
    emit changed();
    if (LocalLlmController *c = controller()) {
        // The block check shares the 10 s refresh. An exception must not leave a slot called by
        // the timer, so it is logged and the next refresh tries again.
        try {
            c->maybeDisableIfBlocked();
        } catch (const std::exception &e) {
            logger().w("[LocalLlmSettings] block check failed", exceptionText(e));
        }
    }
}

QCoro::Task<void> LocalLlmSettingsModel::probeAndScore() {
    QPointer<LocalLlmSettingsModel> self(this);
    QPointer<LocalLlmController> c = controller();
    if (!c) co_return;
    // The probe comes first because scoring depends on its answer: when it is false, no scoring is
    // started from here.
    QCoro::Task<bool> probing = c->ensureRuntimeProbed();
    const bool eligible = co_await std::move(probing);
    // A probe that answers after the panel went away starts no scoring.
    if (!self || !c || !eligible) co_return;
    QCoro::Task<void> scoring = c->scoreModelsForDevice();
    co_await std::move(scoring);
}

#pragma once

#include "features/local_ai/local_llm_scorer.h"
#include "features/local_ai/system_hardware_service.h"
#include "core/config/custom_model_entry.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class ClockTimer;
class LocalLlmController;

// What the local model panel and its manage view show, derived from the local model controller:
// the panel's state, the model cards (as plain maps the QML cards draw), the memory bar of the live
// memory reading (refreshed every 10 s, after which a machine that cannot run local AI is switched
// off), and the manage view's list and confirmations. Actions go to the controller.
class LocalLlmSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(bool blocked READ blocked NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(bool modelNeeded READ modelNeeded NOTIFY changed)
    Q_PROPERTY(bool downloading READ downloading NOTIFY changed)
    // "catalog", "custom", "downloading", "ready", "spinner" or "" (header only).
    Q_PROPERTY(QString inUseKind READ inUseKind NOTIFY changed)
    Q_PROPERTY(QVariantMap inUseCard READ inUseCard NOTIFY changed)
    Q_PROPERTY(QString readyText READ readyText NOTIFY changed)
    Q_PROPERTY(QVariantList otherCards READ otherCards NOTIFY changed)
    Q_PROPERTY(QString otherOptionsTitle READ otherOptionsTitle CONSTANT)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString managerStatusText READ managerStatusText NOTIFY changed)
    Q_PROPERTY(QVariantMap downloadStatus READ downloadStatus NOTIFY changed)
    Q_PROPERTY(QVariantMap memoryBar READ memoryBar NOTIFY changed)
    Q_PROPERTY(QString storageUsedText READ storageUsedText NOTIFY changed)
    Q_PROPERTY(QVariantList downloadedRows READ downloadedRows NOTIFY changed)
    Q_PROPERTY(QVariantList customCards READ customCards NOTIFY changed)
public:
    // What the panel reads of the App; the controller is read once, when it is made.
    class Sources {
    public:
        virtual ~Sources() = default;
        // None while the App has not made it.
        virtual LocalLlmController *controller() = 0;
        // The live memory reading; nothing when it cannot be read.
        virtual std::optional<LiveMemory> liveMemory() = 0;
        // The error toast of a file that could not be added.
        virtual void errorToast(const QString &message) = 0;
    };
    // The App's: the model controller start-up named, this machine's memory and the toasts.
    static std::shared_ptr<Sources> appSources();

    struct MemoryBar {
        int systemWeight = 0;
        int modelWeight = 0;
        int remainingWeight = 0;
        QString headerValue;
        // "good", "warning", "bad" or "neutral"
        QString remainingTone;
        QStringList legend;
    };

    // On the App's sources.
    explicit LocalLlmSettingsModel(QObject *parent = nullptr);
    // `sources` must not be null; `startWork`: whether the panel starts the probe, the scoring and
    // the memory timer itself.
    explicit LocalLlmSettingsModel(std::shared_ptr<Sources> sources, bool startWork = true, QObject *parent = nullptr);
    ~LocalLlmSettingsModel() override;

    // Labels and levels shared by the cards, the memory bar and the self-test view.
    static QString fitLabel(FitLevel level, RunMode mode);
    static QString fitChipLabel(FitLevel level, RunMode mode);
    static QString fitTone(FitLevel level);
    static int qualityLevel(double quality);
    static int speedLevel(double tokensPerSecond);
    static std::optional<MemoryBar> memoryBarOf(const std::optional<LiveMemory> &memory, const std::optional<ModelFit> &fit);
    // Not archived before archived, then by size; equal keys keep no particular order.
    struct OrderKey {
        bool archived = false;
        double fileSizeGb = 0;
    };
    template <typename T>
    static std::vector<T> otherModelsOrder(std::vector<T> items, const std::function<OrderKey(const T &)> &key);
    static double localAiStorageUsedGb(const std::vector<std::pair<QString, double>> &entries, const std::map<QString, bool> &downloaded);
    static QString customModelSubtitle(const CustomModelEntry &entry);

    bool available() const { return controller() != nullptr; }
    bool checking() const;
    bool blocked() const;
    bool enabled() const;
    bool modelNeeded() const;
    bool downloading() const;
    QString inUseKind() const;
    QVariantMap inUseCard() const;
    QString readyText() const;
    QVariantList otherCards() const;
    QString otherOptionsTitle() const;
    QString statusText() const;
    QString managerStatusText() const;
    QVariantMap downloadStatus() const;
    QVariantMap memoryBar() const;
    QString storageUsedText() const;
    QVariantList downloadedRows() const;
    QVariantList customCards() const;
    std::optional<LiveMemory> memory() const { return memory_; }

    Q_INVOKABLE void selectModel(const QString &name);
    // Selects the catalogue model and starts its download.
    Q_INVOKABLE void download(const QString &name);
    Q_INVOKABLE void cancelDownload();
    Q_INVOKABLE void deleteModel(const QString &name);
    Q_INVOKABLE void removeCustomModel(const QString &id);
    // A picked file (path or file URL); a failure shows the error toast.
    Q_INVOKABLE void addCustomModelFile(const QString &pathOrUrl);
    Q_INVOKABLE QString deleteConfirmTitle(const QString &name) const;
    Q_INVOKABLE QString deleteConfirmBody(const QString &name) const;
    Q_INVOKABLE QString removeCustomTitle() const;
    Q_INVOKABLE QString removeCustomBody(const QString &id) const;
    Q_INVOKABLE void refreshMemory();

    QCoro::Task<void> probeAndScore();
    QCoro::Task<bool> addCustomModel(QString pathOrUrl);

signals:
    void changed();

private:
    LocalLlmController *controller() const;
    QVariantMap catalogCard(const ModelFit &fit, bool isSelected) const;
    QVariantMap customCard(const CustomModelEntry &entry, bool selected, bool removable, bool tappable) const;

    std::shared_ptr<Sources> sources_;
    QPointer<LocalLlmController> controller_;
    std::optional<LiveMemory> memory_;
    ClockTimer *timer_ = nullptr;
};

template <typename T>
std::vector<T> LocalLlmSettingsModel::otherModelsOrder(std::vector<T> items, const std::function<OrderKey(const T &)> &key) {
    std::vector<std::pair<OrderKey, T>> keyed;
    keyed.reserve(items.size());
    for (T &item : items) keyed.emplace_back(key(item), std::move(item));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
        if (a.first.archived != b.first.archived) return !a.first.archived;
        return a.first.fileSizeGb < b.first.fileSizeGb;
    });
    std::vector<T> out;
    out.reserve(keyed.size());
    for (auto &pair : keyed) out.push_back(std::move(pair.second));
    return out;
}

#include "host_channels.h"

#include <QDesktopServices>
#include <QUrl>

#include "custom_model_bookmarks.h"
#include "desktop_notifications.h"
#include "device_calendar_channel.h"
#include "embedding_device_channel.h"
#include "host_window.h"
#include "local_ai_helper_launcher.h"
#include "meeting_activity_monitor.h"
#include "ocr_channel.h"
#include "runtime/platform_layer.h"
#include "voice_channel_front.h"

#include <QDir>
#include <QStandardPaths>

#include "runtime/channel_registry.h"
#include "runtime/method_channel.h"
#include "features/attachments/extraction/extraction_worker.h"
#include "core/config/deployment_config.h"
#include "runtime/logger.h"

#include <QHash>
#include <QPointer>
#include <QSettings>

namespace {

const QString kDeviceRegion = QStringLiteral("com.rozi.device_region");
const QString kNotifications = QStringLiteral("rozi/global_notifications");
const QString kSparkle = QStringLiteral("com.rozi.app/sparkle");
const QString kWindowButtons = QStringLiteral("com.rozi.window_buttons");

// The meeting activity monitor, made by the first registerAll and kept for the process.
MeetingActivityMonitor *meetingActivity = nullptr;

}  // namespace

void HostChannels::releaseMeetingActivity() {
    if (meetingActivity) meetingActivity->release();
}

std::optional<QString> HostChannels::regionCodeOf(const QLocale &locale) {
    if (locale.territory() == QLocale::AnyTerritory) return std::nullopt;
    const QString code = QLocale::territoryToCode(locale.territory());
    if (code.isEmpty()) return std::nullopt;
    return code;
}

QString HostChannels::appcastUrl() {
    QSettings settings(QStringLiteral("Rozi"), QStringLiteral("host"));
    const QString configured = settings.value(QStringLiteral("updates/appcastUrl")).toString().trimmed();
    return configured.isEmpty() ? DeploymentConfig::current().appcastUrl : configured;
}

void HostChannels::registerAll(HostWindow *window, NotificationBackend *notifications) {
    auto &channels = ChannelRegistry::instance();
    if (!notifications) {
        static DBusNotificationBackend *bus = new DBusNotificationBackend();
        notifications = bus;
    }
    // One channel side per backend, kept for the process (the handlers below refer to it).
    static QHash<NotificationBackend *, QPointer<DesktopNotifications>> sides;
    QPointer<DesktopNotifications> &side = sides[notifications];
    if (!side) side = new DesktopNotifications(notifications, notifications);
    QPointer<DesktopNotifications> sideGuard(side);

    channels.setSyncMethodHandler(kDeviceRegion, [](const QString &method, const QVariant &) -> QVariant {
        if (method != QLatin1String("getRegionCode")) throw MissingPluginException(method);
        const auto code = regionCodeOf(QLocale::system());
        return code ? QVariant(*code) : QVariant();
    });

    QPointer<HostWindow> windowGuard(window);
    channels.setMethodHandler(kNotifications, [windowGuard, sideGuard](QString method, QVariant argument) -> QCoro::Task<QVariant> {
        if (method == QLatin1String("bringRoziToFront")) {
            if (windowGuard) windowGuard->bringToFront();
            return [](QVariant v) -> QCoro::Task<QVariant> { co_return v; }(QVariant());
        }
        if (!sideGuard) throw PlatformException(QStringLiteral("unavailable"), QStringLiteral("Desktop notifications are not available"));
        if (method == QLatin1String("showNotification")) return sideGuard->show(argument.toMap());
        if (method == QLatin1String("dismissNotification")) return sideGuard->dismiss(argument.toMap());
        throw MissingPluginException(method);
    });

    // Which meeting applications of other processes use the microphone, kept for the process; the
    // audio streams' layer is loaded by the first "start" after the monitor's release.
    static PlatformLayer *audioStreamsLayer = new PlatformLayer(
        PlatformLayer::besideProgram(QStringLiteral("librozi_audio_streams_layer.so")), kCreateAudioStreamWatchSymbol);
    if (!meetingActivity) {
        meetingActivity = new MeetingActivityMonitor(
            [](AudioStreamReports *reports) { return audioStreamsLayer->create<CreateAudioStreamWatch>(reports); });
        meetingActivity->hold();
    }
    meetingActivity->registerHandler();

    // The local AI helper's launcher, kept for the process.
    static LocalAiHelperLauncher *helperLauncher = new LocalAiHelperLauncher(LocalAiHelperLauncher::defaultExecutable());
    helperLauncher->registerChannels();
    CustomModelBookmarks::registerChannel();
    // The window keeps the desktop's own title bar and buttons: nothing is drawn over the content.
    channels.setSyncMethodHandler(kWindowButtons, [](const QString &method, const QVariant &) -> QVariant {
        if (method == QLatin1String("trafficLightFrames")) return QVariantList();
        throw MissingPluginException(method);
    });
    // The attachment root: "<AppDataLocation>/attachments", the same directory on every call.
    channels.setSyncMethodHandler(QStringLiteral("com.rozi.attachment_storage"), [](const QString &method, const QVariant &) -> QVariant {
        if (method != QLatin1String("prepareRoot")) throw MissingPluginException(method);
        const QString root = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/attachments");
        if (!QDir().mkpath(root)) throw PlatformException(QStringLiteral("unavailable"), QStringLiteral("The attachment root cannot be created"));
        return root;
    });
    embedding_device::registerHandlers();
    // Text recognition in a child process of the extraction worker, one image at a time.
    static OcrChannel *ocr = new OcrChannel(ExtractionWorker::workerProgram());
    ocr->registerHandler();
    // The device calendars from the desktop's calendar store, kept for the process; the store's
    // layer is loaded by the first call.
    static PlatformLayer *calendarLayer = new PlatformLayer(
        PlatformLayer::besideProgram(QStringLiteral("librozi_calendar_layer.so")), calendar_store::kCreateStoreSymbol);
    static DeviceCalendarChannel *deviceCalendars = new DeviceCalendarChannel([] { return calendarLayer->create<calendar_store::CreateStore>(); });
    deviceCalendars->registerHandler();
    // The read-aloud voice on espeak-ng, kept for the process; its layer is loaded by the first call.
    static PlatformLayer *voiceLayer =
        new PlatformLayer(PlatformLayer::besideProgram(QStringLiteral("librozi_voice_layer.so")), kCreateVoiceLayerSymbol);
    static VoiceChannelFront *voice = new VoiceChannelFront([] { return voiceLayer->create<CreateVoiceLayer>(); });
    voice->registerHandler();

    channels.setSyncMethodHandler(kSparkle, [](const QString &method, const QVariant &) -> QVariant {
        if (method == QLatin1String("getAppcastUrl")) return appcastUrl();
        if (method == QLatin1String("checkForUpdates")) {
            // No interactive updater on this platform: the release page takes the user to the update.
            const QUrl page(DeploymentConfig::current().releasePageUrl);
            if (page.isValid() && page.scheme() == QLatin1String("https")) {
                if (!QDesktopServices::openUrl(page)) logger().w("[Host] The release page could not be opened");
            } else {
                logger().i("[Host] Update check requested; no release page is configured");
            }
            return QVariant();
        }
        throw MissingPluginException(method);
    });
}

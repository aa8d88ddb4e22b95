// The preferences file as the application's settings read it at start-up: the store loads the
// file, the settings object initialises from it (with its start-up migrations) and every property
// and stored-value getter is read. The file sits in a writable folder, so init may not fail;
// whatever a value holds, each getter answers without throwing.
#include "support/quiet_qt.h"

#include "runtime/preferences_store.h"
#include "core/config/settings.h"

#include <QDir>
#include <QFile>
#include <QMetaProperty>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    static QTemporaryDir folder;
    QDir(folder.path()).removeRecursively();
    QDir().mkpath(folder.path());
    const QString file = folder.filePath(QStringLiteral("preferences.json"));
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly)) return 0;
        out.write(reinterpret_cast<const char *>(data), qint64(size));
    }

    PreferencesStore store(file);
    Settings settings;
    settings.init(&store);
    const QMetaObject *meta = settings.metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) (void)meta->property(i).read(&settings);
    (void)settings.llmAPI();
    (void)settings.remoteLlmApiDefault();
    (void)settings.localLlmEnabled();
    (void)settings.localLlmModelPath();
    (void)settings.localLlmSelectedModel();
    (void)settings.localLlmCustomModels();
    (void)settings.desktopSpeechDefaultFailure();
    (void)settings.desktopSpeechDefaultManaged();
    (void)settings.desktopSpeechDefaultDeclined();
    (void)settings.isIntelMacFirstLoadCheckDone();
    (void)settings.isCalendarConnectCardDismissedFor(QStringLiteral("fuzz-user"));
    (void)settings.isCalendarConnectCardDismissedFor(std::nullopt);
    return 0;
}

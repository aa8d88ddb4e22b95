/*
 * Starts reading the package information as soon as the model is built and publishes the finished
 * text through versionTextChanged; opening the help centre does not depend on that reading.
 */
#include "screens/settings/support_legal_model.h"

#include "l10n/localization_manager.h"
#include "main/package_info.h"
#include "main/startup_texts.h"
#include "runtime/task_helpers.h"
#include "services/help_links.h"

#include <QPointer>

SupportLegalModel::SupportLegalModel(QObject *parent) : QObject(parent) {
    // The reading can outlast the model, so the coroutine holds a QPointer and stops when the
    // model is gone.
    QPointer self(this);
    fireAndForget(
        [self]() -> QCoro::Task<void> {
            QCoro::Task<PackageInfo> reading = readPackageInfo();
            const PackageInfo info = co_await std::move(reading);
            if (!self) co_return;
            self->versionText_ = startup_texts::catalogue().appVersion() + u' ' + info.version + QStringLiteral(" (") +
                                 info.buildNumber + u')';
            emit self->versionTextChanged();
        },
        QStringLiteral("[Settings] The package information could not be read"), FailureLogLevel::Warning);
}

void SupportLegalModel::openHelpCenter() {
    const LocalizationManager *manager = LocalizationManager::current();
    // Without a localization manager the help centre opens in English.
    HelpLinks::openHelpCenter(this, manager ? manager->localeName() : QStringLiteral("en"));
}

#include "features/accounts/forgot_password_model.h"

#include "runtime/task_helpers.h"
#include "features/accounts/account_screen_services.h"
#include "features/accounts/authentication_repository.h"
#include "features/accounts/sign_up_controller.h"

#include <QPointer>

ForgotPasswordModel::ForgotPasswordModel(QObject *parent) : QObject(parent) {}

void ForgotPasswordModel::setEmail(const QString &email) {
    if (email == email_) return;
    email_ = email;
    emit emailChanged();
}

bool ForgotPasswordModel::submit() {
    const QString error = SignUpController::validateEmail(email_);
    if (error != emailError_) {
        emailError_ = error;
        emit emailErrorChanged();
    }
    if (!error.isEmpty() || sending_) return false;
    AuthenticationRepository *auth = account_screen_services::repository();
    if (!auth) return false;
    setSending(true);
    fireAndForget(
        [](QPointer<ForgotPasswordModel> self, QPointer<AuthenticationRepository> auth, QString email) -> QCoro::Task<void> {
            bool delivered = false;
            try {
                if (auth) {
                    QCoro::Task<bool> sending = auth->sendPasswordResetEmail(email);
                    delivered = co_await std::move(sending);
                }
            } catch (...) {
                delivered = false;
            }
            if (!self) co_return;
            self->setSending(false);
            if (delivered) emit self->sent();
        }(QPointer<ForgotPasswordModel>(this), QPointer<AuthenticationRepository>(auth), email_.trimmed()),
        QStringLiteral("[ForgotPassword] Sending the reset e-mail failed"));
    return true;
}

void ForgotPasswordModel::setSending(bool sending) {
    if (sending == sending_) return;
    sending_ = sending;
    emit sendingChanged();
}

#pragma once

// The import dialogs' sources scripted by tests: each operation a test sets runs its function; one
// it leaves unset answers as an App without that service would (no import service, no types, no
// contexts, no custom type to make, no toasts).
#include "features/sessions/transcript_import_dialog_state.h"

#include <functional>
#include <memory>

namespace rozi::test {

struct TranscriptImportTwin {
    std::function<bool()> otherImportRunning;
    std::function<MediaImports *()> imports;
    std::function<QList<MeetingType>()> meetingTypes;
    std::function<MeetingType()> currentMeetingType;
    std::function<QString()> currentMeetingLanguage;
    std::function<void()> reloadMeetingLanguage;
    std::function<QCoro::Task<void>(QString)> storeMeetingLanguage;
    std::function<std::vector<SelectorContext>()> contexts;
    std::function<QString()> selectedContextId;
    std::function<std::optional<SessionContextSnapshot>(QString)> contextSnapshot;
    std::function<void(QString)> setActiveContext;
    std::function<QCoro::Task<std::optional<QString>>()> createContext;
    std::function<QList<CustomSessionType>()> customTypes;
    // Unset: the type picker offers no custom type to make.
    std::function<QCoro::Task<std::optional<CustomSessionType>>()> createCustomType;
    std::function<QCoro::Task<void>()> reloadSessions;
    std::function<void(QString, QString)> warningToast;
    std::function<void(QString, QString)> errorToast;
    std::function<void(QString, QString)> successToast;
    std::function<void(QObject *)> openHelpArticle;

    // The dialog's sources over a copy of these functions.
    operator std::shared_ptr<TranscriptImportSources>() const;
};

class TranscriptImportSourcesTwin final : public TranscriptImportSources {
public:
    explicit TranscriptImportSourcesTwin(TranscriptImportTwin twin) : t_(std::move(twin)), absent_(noTranscriptImportSources()) { }

    bool otherImportRunning() override { return t_.otherImportRunning ? t_.otherImportRunning() : absent_->otherImportRunning(); }
    MediaImports *imports() override { return t_.imports ? t_.imports() : absent_->imports(); }
    QList<MeetingType> meetingTypes() override { return t_.meetingTypes ? t_.meetingTypes() : absent_->meetingTypes(); }
    MeetingType currentMeetingType() override { return t_.currentMeetingType ? t_.currentMeetingType() : absent_->currentMeetingType(); }
    QString currentMeetingLanguage() override {
        return t_.currentMeetingLanguage ? t_.currentMeetingLanguage() : absent_->currentMeetingLanguage();
    }
    void reloadMeetingLanguage() override {
        if (t_.reloadMeetingLanguage) t_.reloadMeetingLanguage();
    }
    QCoro::Task<void> storeMeetingLanguage(QString code) override {
        return t_.storeMeetingLanguage ? t_.storeMeetingLanguage(std::move(code)) : absent_->storeMeetingLanguage(std::move(code));
    }
    QList<CustomSessionType> customTypes() override { return t_.customTypes ? t_.customTypes() : absent_->customTypes(); }
    bool offersCustomTypeCreation() override { return bool(t_.createCustomType); }
    QCoro::Task<std::optional<CustomSessionType>> createCustomType() override {
        return t_.createCustomType ? t_.createCustomType() : absent_->createCustomType();
    }
    std::vector<SelectorContext> contexts() override { return t_.contexts ? t_.contexts() : absent_->contexts(); }
    QString selectedContextId() override { return t_.selectedContextId ? t_.selectedContextId() : absent_->selectedContextId(); }
    std::optional<SessionContextSnapshot> contextSnapshot(QString id) override {
        return t_.contextSnapshot ? t_.contextSnapshot(std::move(id)) : absent_->contextSnapshot(std::move(id));
    }
    void setActiveContext(QString id) override {
        if (t_.setActiveContext) t_.setActiveContext(std::move(id));
    }
    QCoro::Task<std::optional<QString>> createContext() override { return t_.createContext ? t_.createContext() : absent_->createContext(); }
    QCoro::Task<void> reloadSessions() override { return t_.reloadSessions ? t_.reloadSessions() : absent_->reloadSessions(); }
    void warningToast(QString title, QString text) override {
        if (t_.warningToast) t_.warningToast(std::move(title), std::move(text));
    }
    void errorToast(QString title, QString text) override {
        if (t_.errorToast) t_.errorToast(std::move(title), std::move(text));
    }
    void successToast(QString title, QString text) override {
        if (t_.successToast) t_.successToast(std::move(title), std::move(text));
    }
    void openHelpArticle(QObject *context) override {
        if (t_.openHelpArticle) t_.openHelpArticle(context);
    }

private:
    TranscriptImportTwin t_;
    std::shared_ptr<TranscriptImportSources> absent_;
};

inline TranscriptImportTwin::operator std::shared_ptr<TranscriptImportSources>() const {
    return std::make_shared<TranscriptImportSourcesTwin>(*this);
}

}  // namespace rozi::test

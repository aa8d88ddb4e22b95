#pragma once

// The extraction worker's options, scripted with the old member names: the scratch directories a
// test sets; unset, none can be made and nothing is deleted.
#include "features/attachments/extraction/extraction_worker.h"

#include <functional>
#include <memory>
#include <stdexcept>

struct ScratchDirectoriesTwin final : ExtractionWorker::ScratchDirectories {
    std::function<QCoro::Task<QString>()> create;
    std::function<QCoro::Task<void>(QString path)> release;

    QCoro::Task<QString> createDir() override {
        if (!create) throw std::runtime_error("no scratch directories");
        return create();
    }
    QCoro::Task<void> releaseDir(QString path) override {
        if (!release) return []() -> QCoro::Task<void> { co_return; }();
        return release(std::move(path));
    }
};

struct ExtractionWorkerOptions {
    QString program;
    QStringList arguments;
    ExtractionLimits limits;
    std::function<QCoro::Task<QString>()> createDir;
    std::function<QCoro::Task<void>(QString path)> releaseDir;
    operator ExtractionWorker::Options() const {
        auto scratch = std::make_shared<ScratchDirectoriesTwin>();
        scratch->create = createDir;
        scratch->release = releaseDir;
        return ExtractionWorker::Options{program, arguments, limits, std::move(scratch)};
    }
};

#pragma once

// A clipboard, scripted with the old member names: an unset read answers as an empty clipboard
// (no image, no files, no text).
#include "features/attachments/clipboard_image_reader.h"

#include <functional>
#include <memory>

struct ClipboardTwin final : ClipboardImageReader::Clipboard {
    struct Script {
        std::function<QCoro::Task<std::optional<QByteArray>>()> readImage;
        std::function<QStringList()> readFilePaths;
        std::function<std::optional<QString>()> readText;
        operator std::shared_ptr<ClipboardImageReader::Clipboard>() const { return std::make_shared<ClipboardTwin>(*this); }
    };
    explicit ClipboardTwin(Script script) : s(std::move(script)) {}

    QCoro::Task<std::optional<QByteArray>> readImage() override {
        if (!s.readImage) co_return std::nullopt;
        co_return co_await s.readImage();
    }
    QStringList readFilePaths() override { return s.readFilePaths ? s.readFilePaths() : QStringList(); }
    std::optional<QString> readText() override { return s.readText ? s.readText() : std::nullopt; }

    Script s;
};

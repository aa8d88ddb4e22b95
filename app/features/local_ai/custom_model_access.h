#pragma once

#include "core/config/custom_model_entry.h"

#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

// Access to model files the user added: a bookmark made when the file is added, resolved to a
// readable path before use and released afterwards. The desktop keeps its files readable across
// launches through the host's bookmarks; elsewhere the stored path is used as it is.
class CustomModelAccess {
public:
    virtual ~CustomModelAccess() = default;
    static std::unique_ptr<CustomModelAccess> platform();

    virtual QCoro::Task<std::optional<QString>> createBookmark(QString path) = 0;
    virtual QCoro::Task<std::optional<QString>> resolveAccess(CustomModelEntry entry) = 0;
    virtual QCoro::Task<void> releaseAccess(QString path) = 0;
};

// Through the host channel "bot.rozi.custom_model_bookmarks".
class BookmarkCustomModelAccess final : public CustomModelAccess {
public:
    QCoro::Task<std::optional<QString>> createBookmark(QString path) override;
    QCoro::Task<std::optional<QString>> resolveAccess(CustomModelEntry entry) override;
    QCoro::Task<void> releaseAccess(QString path) override;
};

// The stored absolute path, no bookmarks.
class PlainCustomModelAccess final : public CustomModelAccess {
public:
    QCoro::Task<std::optional<QString>> createBookmark(QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> resolveAccess(CustomModelEntry entry) override { co_return entry.absolutePath; }
    QCoro::Task<void> releaseAccess(QString) override { co_return; }
};

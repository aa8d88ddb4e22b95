#pragma once

// The company context service's neighbours and member-row database, and the sources of a prompt's
// company context, scripted with the old member names: each answer a test sets; an unset one answers as a missing neighbour does (no store,
// account, uid or preferences, nothing after a commit), and a call or database read that must have
// an answer fails.
#include "features/attachments/company_context_prompt.h"
#include "features/attachments/company_context_service.h"
#include "features/attachments/org_context_store.h"

#include <functional>
#include <memory>
#include <stdexcept>

// A member-row database over `database`; unset, every read fails as a closed database does.
struct ScriptedOrgContextDatabase final : OrgContextDatabase {
    explicit ScriptedOrgContextDatabase(std::function<SQLite::Database &()> database) : database_(std::move(database)) {}
    SQLite::Database &database() override {
        if (!database_) throw std::runtime_error("The session database is not open");
        return database_();
    }
    std::function<SQLite::Database &()> database_;
};

inline std::shared_ptr<OrgContextDatabase> orgContextDatabaseOver(SQLite::Database &database) {
    return std::make_shared<ScriptedOrgContextDatabase>([&database]() -> SQLite::Database & { return database; });
}

struct CompanyContextTwin final : CompanyContextService::Neighbours {
    struct Script {
        std::function<AttachmentStore *()> store;
        std::function<SQLite::Database &()> database;
        std::function<std::optional<OrgAccount>()> account;
        std::function<std::optional<QString>()> identityUid;
        std::function<std::optional<QString>()> signedInUid;
        std::function<QCoro::Task<firebase::Map>(QString name, firebase::Map data)> call;
        std::function<void(std::function<bool()> stillCurrent)> afterCommit;
        std::function<PreferencesStore *()> preferences;
        operator CompanyContextService::Environment() const {
            return CompanyContextService::Environment{std::make_shared<CompanyContextTwin>(*this),
                                                      std::make_shared<ScriptedOrgContextDatabase>(database)};
        }
    };
    explicit CompanyContextTwin(Script script) : s(std::move(script)) {}

    AttachmentStore *store() const override { return s.store ? s.store() : nullptr; }
    std::optional<OrgAccount> account() const override { return s.account ? s.account() : std::nullopt; }
    std::optional<QString> identityUid() const override { return s.identityUid ? s.identityUid() : std::nullopt; }
    std::optional<QString> signedInUid() const override { return s.signedInUid ? s.signedInUid() : std::nullopt; }
    QCoro::Task<firebase::Map> call(QString name, firebase::Map data) override { return s.call(std::move(name), std::move(data)); }
    void afterCommit(std::function<bool()> stillCurrent) override {
        if (s.afterCommit) s.afterCommit(std::move(stillCurrent));
    }
    PreferencesStore *preferences() const override { return s.preferences ? s.preferences() : nullptr; }

    Script s;
};

// Unset: no context visible, no material, no retrieval service.
struct CompanyPromptSourcesTwin final : attachments::CompanyPromptSources {
    struct Script {
        std::function<QStringList()> contextIds;
        std::function<QCoro::Task<std::optional<CompanyContextMaterial>>(QString instructions, qint64 budget)> material;
        std::function<ContextRetrievalService *()> retrieval;
        operator std::shared_ptr<attachments::CompanyPromptSources>() const { return std::make_shared<CompanyPromptSourcesTwin>(*this); }
    };
    explicit CompanyPromptSourcesTwin(Script script) : s(std::move(script)) {}

    QStringList contextIds() const override { return s.contextIds ? s.contextIds() : QStringList(); }
    QCoro::Task<std::optional<CompanyContextMaterial>> material(QString instructions, qint64 budget) override {
        if (!s.material) co_return std::nullopt;
        co_return co_await s.material(std::move(instructions), budget);
    }
    ContextRetrievalService *retrieval() const override { return s.retrieval ? s.retrieval() : nullptr; }

    Script s;
};

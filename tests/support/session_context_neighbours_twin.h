/*
 * Answers the saved-context editor and list code from functions a test supplies. Both twins work
 * alike: a test fills a Script, passes it where a shared pointer to the neighbours is expected,
 * and the conversion builds a twin that holds its own copy. Each call then checks its function and
 * runs it or gives the fallback. The script must be complete before the conversion, since later
 * changes to it do not reach the twin.
 */
#pragma once

// The saved contexts' editor and list neighbours, scripted with the old member names: each answer a
// test sets; an unset one answers as a missing neighbour did (no controller, no editor opener, no
// toast, English numbers).
#include "features/sessions/session_context_editor_state.h"
#include "features/sessions/session_context_list_model.h"

#include <functional>
#include <memory>

struct SessionContextEditorTwin final : SessionContextEditorNeighbours {
    struct Script {
        std::function<SessionContextController *()> controller;
        std::function<void(QString title, QString description)> errorToast;
        std::function<QString()> localeName;
        operator std::shared_ptr<SessionContextEditorNeighbours>() const { return std::make_shared<SessionContextEditorTwin>(*this); }
    };
    explicit SessionContextEditorTwin(Script script) : s(std::move(script)) {}

    // The twin owns no controller; the pointer is whatever the function returns, so the test must
    // keep that object alive while it is used.
    SessionContextController *controller() override { return s.controller ? s.controller() : nullptr; }
    void errorToast(QString title, QString description) override {
        if (s.errorToast) s.errorToast(std::move(title), std::move(description));
    }
    QString localeName() override { return s.localeName ? s.localeName() : QString(); }

    Script s;
};

struct SessionContextListTwin final : SessionContextListNeighbours {
    struct Script {
        std::function<SessionContextController *()> controller;
        std::function<SessionContextEditors *()> editors;
        std::function<void(QString title, QString description)> successToast;
        std::function<void(QString title, QString description)> errorToast;
        operator std::shared_ptr<SessionContextListNeighbours>() const { return std::make_shared<SessionContextListTwin>(*this); }
    };
    explicit SessionContextListTwin(Script script) : s(std::move(script)) {}

    SessionContextController *controller() override { return s.controller ? s.controller() : nullptr; }
    SessionContextEditors *editors() override { return s.editors ? s.editors() : nullptr; }
    void successToast(QString title, QString description) override {
        if (s.successToast) s.successToast(std::move(title), std::move(description));
    }
    void errorToast(QString title, QString description) override {
        // With no function set the toast vanishes without a trace, so a test that expects silence
        // must set one that records calls.
        if (s.errorToast) s.errorToast(std::move(title), std::move(description));
    }

    Script s;
};

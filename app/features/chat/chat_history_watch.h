#pragma once

// A running watch of one session's chat, as ChatHistoryRepository::watchHistory and
// watchHistoryFromMessages start it: `listed` with the whole list on every change, `ended` once
// when the watch stops on its own (another user signed in, a stored fallback was shown, the
// session could not be read). Deleting the watch, or cancel(), ends it without `ended`.
#include "features/chat/ports.h"

#include <QObject>

#include <functional>
#include <vector>

class ChatHistoryWatch : public QObject {
    Q_OBJECT
public:
    explicit ChatHistoryWatch(QObject *parent = nullptr) : QObject(parent) { }
    ~ChatHistoryWatch() override { cancel(); }

    // Begins the watch; connect to `listed` and `ended` first.
    void start() {
        if (!starter_) return;
        std::function<void()> begin = std::move(starter_);
        starter_ = nullptr;
        begin();
    }
    // Stops the watch: nothing is emitted after it.
    void cancel();
    bool isActive() const { return !stopped_; }

    // ---- for the repository that runs the watch
    void setStarter(std::function<void()> begin) { starter_ = std::move(begin); }
    void emitList(std::vector<QuestionAnswerModel> list) {
        if (!stopped_) emit listed(list);
    }
    // Emits `ended` once and stops.
    void finish();
    // Run once at stop: releases the watch's listeners.
    void onStop(std::function<void()> release) { releases_.push_back(std::move(release)); }

signals:
    void listed(const std::vector<QuestionAnswerModel> &list);
    void ended();

private:
    void stop();
    bool stopped_ = false;
    std::function<void()> starter_;
    std::vector<std::function<void()>> releases_;
};

#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/local_ai/local_ai_device_test.h"
#include "core/text/llm_message.h"
#include "features/local_ai/local_ai_helper_protocol.h"

using LocalAiProgressCallback = std::function<void(const LocalAiProgressEvent &)>;

// What the device self-test's native run reports.
struct LocalAiDeviceTestExecution {
    LocalAiDeviceTestStatus status = LocalAiDeviceTestStatus::unavailable;
    std::optional<QString> summary;  // the model's answer, completed runs only
    LocalAiDeviceTestUsage usage;
    bool runtimeClean = true;  // false when the local runtime may need an application restart
};

// The self-test's prompt, sized by the caller with the loaded model's own token counter.
struct LocalAiDeviceTestPreparedPrompt {
    std::vector<Message> messages;
    int64_t promptTokens = 0;
};
using LocalAiTokenCounter = std::function<QCoro::Task<int64_t>(std::vector<Message> messages)>;
using LocalAiDeviceTestPrepare = std::function<QCoro::Task<LocalAiDeviceTestPreparedPrompt>(LocalAiTokenCounter countTokens)>;

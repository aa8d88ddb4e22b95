// The texts made of a caught exception: the message (exceptionText), the log error and the class
// name (LogError), and the text of a failed host channel call (channelFailureText).
#include "runtime/logger.h"
#include "runtime/method_channel.h"
#include "runtime/task_helpers.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <stdexcept>

namespace {

struct ExceptionCase {
    const char *name;
    std::function<std::exception_ptr()> make;
    const char *text;         // exceptionText
    const char *type;         // LogError::typeNameOf and the log error's type
    const char *channelText;  // channelFailureText; nullptr when it is no std::exception
};

template <typename E>
std::function<std::exception_ptr()> thrown(E e) {
    return [e] { return std::make_exception_ptr(e); };
}

const ExceptionCase kCases[] = {
    {"runtime_error_in_utf8", thrown(std::runtime_error("Datei gel\xC3\xB6scht")), "Datei gel\xC3\xB6scht",
     "std::runtime_error", "Datei gel\xC3\xB6scht"},
    {"platform_exception_with_message", thrown(PlatformException("E_BUSY", "Device busy")),
     "PlatformException(E_BUSY, Device busy, null)", "PlatformException", "Device busy"},
    {"platform_exception_without_message", thrown(PlatformException("E_BUSY")), "PlatformException(E_BUSY, null, null)",
     "PlatformException", "E_BUSY"},
    {"missing_plugin", thrown(MissingPluginException("no handler")), "MissingPluginException(no handler)",
     "MissingPluginException", "MissingPluginException(no handler)"},
    // Not a std::exception: the log error says "unknown" (the transcript clean-up's own copy once
    // said "String" here).
    {"not_a_std_exception", thrown(7), "unknown error", "unknown", nullptr},
    {"no_exception_at_all", [] { return std::exception_ptr(); }, "unknown error", "unknown", nullptr},
};

class AppRuntimeExceptionText : public ::testing::TestWithParam<ExceptionCase> {};

TEST_P(AppRuntimeExceptionText, EveryTextOfOneFailureAgrees) {
    const ExceptionCase &c = GetParam();
    const std::exception_ptr error = c.make();
    EXPECT_EQ(exceptionText(error).toStdString(), c.text);
    EXPECT_EQ(LogError::typeNameOf(error).toStdString(), c.type);
    const LogError logged = LogError::fromException(error);
    EXPECT_TRUE(logged.isPresent());
    EXPECT_EQ(logged.type().toStdString(), c.type);
    EXPECT_EQ(logged.text().toStdString(), c.text);
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        ASSERT_NE(c.channelText, nullptr);
        EXPECT_EQ(exceptionText(e).toStdString(), c.text);
        EXPECT_EQ(channelFailureText(e).toStdString(), c.channelText);
        const LogError current = LogError::fromCurrentException();
        EXPECT_EQ(current.type(), logged.type());
        EXPECT_EQ(current.text(), logged.text());
    } catch (...) {
        EXPECT_EQ(c.channelText, nullptr);
        const LogError current = LogError::fromCurrentException();
        EXPECT_EQ(current.type(), logged.type());
        EXPECT_EQ(current.text(), logged.text());
    }
}

INSTANTIATE_TEST_SUITE_P(AppRuntime, AppRuntimeExceptionText, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

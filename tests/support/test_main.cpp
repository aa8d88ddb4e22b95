// Test entry point: points HOME and the XDG folders at a fresh temporary directory so no test
// touches the developer's files, then runs the GoogleTest cases inside a QApplication, as the App
// runs (QtTest's helpers treat the application object as one when widgets are linked).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef ROZI_TEST_WITH_QT
#include <QCoreApplication>
#include <QEvent>
#include <QApplication>

namespace {

// After each test, once its fixture is gone, lets what it left queued run out as the App's event
// loop would: calls posted for a later turn and objects deleted later. A coroutine still waiting
// on such a call would otherwise stay suspended when the process ends (a leak to LeakSanitizer).
class DrainPostedEvents : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &) override {
        for (int turn = 0; turn < 10; ++turn) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
};

}  // namespace
#endif

int main(int argc, char **argv) {
    namespace fs = std::filesystem;
    std::string home;
    std::string templ = (fs::temp_directory_path() / "rozi-test-XXXXXX").string();
    if (char *dir = mkdtemp(templ.data())) {
        home = dir;
        setenv("HOME", dir, 1);
        setenv("XDG_CONFIG_HOME", (fs::path(home) / ".config").c_str(), 1);
        setenv("XDG_DATA_HOME", (fs::path(home) / ".local/share").c_str(), 1);
        setenv("XDG_CACHE_HOME", (fs::path(home) / ".cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir, 1);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = 0;
    {
#ifdef ROZI_TEST_WITH_QT
        QApplication app(argc, argv);
        ::testing::UnitTest::GetInstance()->listeners().Append(new DrainPostedEvents);
#endif
        rc = RUN_ALL_TESTS();
    }
    std::error_code ec;
    if (!home.empty()) fs::remove_all(home, ec);
    return rc;
}

// Test entry point: points HOME and the XDG folders at a fresh temporary directory so no test
// touches the developer's files, then runs the GoogleTest cases inside a QGuiApplication.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef ROZI_TEST_WITH_QT
#include <QGuiApplication>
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
        QGuiApplication app(argc, argv);
#endif
        rc = RUN_ALL_TESTS();
    }
    std::error_code ec;
    if (!home.empty()) fs::remove_all(home, ec);
    return rc;
}

/*
 * Creates a private temporary folder, points the home and XDG variables into it, and registers its
 * removal for a normal exit. It has to run before any code that reads those variables.
 */
#include "TestEnvironment.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::filesystem::path& testRoot()
{
    static std::filesystem::path root;
    return root;
}

void removeTestRoot()
{
    std::error_code ignored; // a folder that cannot be removed costs only space
    std::filesystem::remove_all(testRoot(), ignored);
}

} // namespace

void prepareTestEnvironment()
{
    // A platform chosen by the caller is kept, so the tests can also run on a real display.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    std::string pattern = (std::filesystem::temp_directory_path() / "vorlantis-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    const std::filesystem::path root(pattern);
    testRoot() = root;
    // Exit work runs in reverse order of registration. testRoot() was first called just above, so
    // its static path is still alive when this handler uses it.
    std::atexit(removeTestRoot);
    for (const char* sub : {"config", "data", "cache", "home", "runtime"})
        std::filesystem::create_directories(root / sub);
    // The XDG rules want the runtime folder open to its owner alone.
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    setenv("HOME", (root / "home").c_str(), 1);
    // Tests never reach a real session or system bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vorlantis-test-bus", 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vorlantis-test-bus", 1);
}

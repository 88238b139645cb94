#include "tests/support/CommaDecimalLocale.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace tessarin::testing {
namespace {

constexpr const char* kLocale = "de_DE.UTF-8";

// Built once per machine and kept: localedef takes a second or two.
std::filesystem::path localeFolder() {
    static const std::filesystem::path folder = [] {
        std::filesystem::path root = std::filesystem::temp_directory_path() / "tessarin-test-locales";
        std::error_code ec;
        if (std::filesystem::exists(root / kLocale / "LC_NUMERIC", ec)) return root;
        // Built beside and renamed in, so that test processes running side by side never see half a locale.
        std::filesystem::path staging = root / ("staging-" + std::to_string(getpid()));
        std::filesystem::create_directories(staging, ec);
        std::string command =
            "localedef -i de_DE -f UTF-8 '" + (staging / kLocale).string() + "' >/dev/null 2>&1";
        int status = std::system(command.c_str());
        // localedef warns with status 1 and still writes the locale.
        if ((status == 0 || WEXITSTATUS(status) == 1) &&
            std::filesystem::exists(staging / kLocale / "LC_NUMERIC"))
            std::filesystem::rename(staging / kLocale, root / kLocale, ec);
        std::filesystem::remove_all(staging, ec);
        return root;
    }();
    return folder;
}

} // namespace

ScopedCommaDecimalLocale::ScopedCommaDecimalLocale() {
    const char* current = std::setlocale(LC_ALL, nullptr);
    previous_ = current ? current : "C";
    setenv("LOCPATH", localeFolder().c_str(), 1);
    if (!std::setlocale(LC_ALL, kLocale)) {
        unsetenv("LOCPATH");
        return;
    }
    const std::lconv* conventions = std::localeconv();
    active_ = conventions && std::string(conventions->decimal_point) == ",";
}

ScopedCommaDecimalLocale::~ScopedCommaDecimalLocale() {
    std::setlocale(LC_ALL, previous_.c_str());
    unsetenv("LOCPATH");
}

} // namespace tessarin::testing

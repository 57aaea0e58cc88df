#include "core/platform/DesktopOpener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/TemporaryDirectory.h"

namespace vintrel {
namespace {

using namespace std::chrono_literals;

// An opener that records its argument, then does what body says.
std::string fakeOpener(const test::TemporaryDirectory& folder, const std::string& name, const std::string& body) {
    const auto path = folder / name;
    std::ofstream(path) << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.target\"\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms(0755));
    return path.string();
}

// The opener's outcome within the watch decides: one that fails (no handler, a browser that exits
// at once with an error) is a failure; one that ends well, or is still running when the watch ends
// (it waits on the browser it started), has opened the target; an opener that cannot be run fails.
TEST(DesktopOpener, TheOpenersOutcomeWithinTheWatchDecides) {
    test::TemporaryDirectory folder;
    const std::string target = (folder / "a page with spaces.html").string();
    struct Case {
        const char* name;
        std::string body;  // nothing: the opener does not exist
        bool opened;
    };
    const std::vector<Case> cases = {
        {"ends well", "exit 0", true},
        {"no handler", "exit 4", false},
        {"the browser exits at once", "sleep 0.2; exit 1", false},
        {"killed", "kill -9 $$", false},
        {"still waiting on the browser", "exec sleep 3", true},
        {"not installed", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("opener-") + std::to_string(&c - cases.data());
        const std::string opener = c.body.empty() ? (folder / name).string() : fakeOpener(folder, name, c.body);
        EXPECT_EQ(DesktopOpener::open(target, 1000ms, opener), c.opened);
        if (c.body.empty()) continue;
        std::string received;
        std::getline(std::ifstream(opener + ".target"), received);
        EXPECT_EQ(received, target);  // one argument, as given
    }
}

}  // namespace
}  // namespace vintrel

#include "app/StartUpFailureNotice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vintrel {
namespace {

// Every way the host can fail to run is told with its exit status, the same words in the dialog and
// on standard error (one line), and what the person can act on; a launch that runs or handed over
// is told nothing.
TEST(StartUpFailureNoticeTest, EachFailureIsToldWithItsReasonAndStatus) {
    struct Case {
        const char* name;
        std::optional<StartUpFailureNotice> notice;
        int exitStatus;
        std::vector<std::string> told;  // in the text and on standard error
    };
    const std::string reason = "Could not open the lock file /home/u/.local/share/Vintrel Host/host.lock: "
                               "Read-only file system";
    const Case cases[] = {
        {"an unusable data folder", StartUpFailureNotice::forUnusableDataFolder(reason), 73,
         {"cannot use its data folder", reason}},
        {"a running host that does not answer", StartUpFailureNotice::forClaim(HostInstance::Outcome::noAnswer, {}),
         75, {"already runs for this home", "did not answer"}},
        {"another user's program at the host's address",
         StartUpFailureNotice::forClaim(HostInstance::Outcome::addressTaken, 65534), 75,
         {"already runs for this home", "another user (user ID 65534)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.notice.has_value());
        EXPECT_EQ(c.notice->exitStatus, c.exitStatus);
        EXPECT_EQ(c.notice->title, "Vintrel Host cannot start");
        const auto line = c.notice->standardErrorLine();
        EXPECT_TRUE(line.starts_with("Vintrel Host ")) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        for (const auto& words : c.told) {
            EXPECT_NE(c.notice->text.find(words), std::string::npos) << c.notice->text;
            EXPECT_NE(line.find(words), std::string::npos) << line;
        }
    }
    EXPECT_FALSE(StartUpFailureNotice::forClaim(HostInstance::Outcome::owner, {}).has_value());
    EXPECT_FALSE(StartUpFailureNotice::forClaim(HostInstance::Outcome::handedOver, {}).has_value());
}

}  // namespace
}  // namespace vintrel

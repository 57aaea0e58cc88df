/*
 * Tests NativeUpdateHealthCheckResponder::respondIfRequested, which is given the process
 * arguments, the bundle and the state directory. It returns no value for a normal start and
 * otherwise returns an exit code. The codes are 64 for a malformed invocation, 0 after writing a
 * health marker, 70 when the Info.plist does not fit or the state directory is a link, and 73 on a
 * second answer for a token already answered. The marker is compact JSON with sorted keys and mode
 * 0600, read back through readResponse. NativeUpdateHealthResponse::decode is tested on its own at
 * the end.
 */
#include "core/update/NativeUpdateHealthCheckResponder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/update/NativeUpdateHealthResponse.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "support/FileContents.h"
#include "support/TemporaryDirectory.h"
#include "support/UpdateBundleFixture.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kToken = "0a1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d";
constexpr const char* kFlag = "--vintrel-update-health-check";

using test::readText;

class NativeUpdateHealthCheckResponderTest : public ::testing::Test {
protected:
    // An empty set of values writes the default Info.plist, whose version the markers below read
    // as 1.2.3.
    void SetUp() override { test::writeInfoPlist(bundle(), {}); }

    fs::path bundle() const { return folder_ / "VintrelHost.app"; }
    fs::path state() const { return folder_ / "state"; }
    // Marker path: health-<token>.json inside the health directory under the state folder.
    fs::path marker(const std::string& token) const {
        return NativeUpdateInstallPaths::healthDirectory(state()) / ("health-" + token + ".json");
    }

    std::optional<int> respond(const std::vector<std::string>& arguments) const {
        return NativeUpdateHealthCheckResponder::respondIfRequested(arguments, bundle(), state());
    }

    test::TemporaryDirectory folder_;
};

TEST_F(NativeUpdateHealthCheckResponderTest, OtherStartsAreNotHealthChecks) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {}, {"/app/VintrelHost"}, {"/app/VintrelHost", "--other"}, {"/app/VintrelHost", "x", kFlag, kToken},
             {"/app/VintrelHost", "--vintrel-update-health-check=1"}}) {
        EXPECT_FALSE(respond(arguments).has_value());
    }
    // Any state directory here would have been created by the responder, so its absence shows that
    // an ordinary start writes nothing.
    EXPECT_FALSE(fs::exists(state())) << "a normal start touches no update state";
}

TEST_F(NativeUpdateHealthCheckResponderTest, BadInvocationsExitWithUsage) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"/app/VintrelHost", kFlag},
             {"/app/VintrelHost", kFlag, kToken, kToken},
             {"/app/VintrelHost", kFlag, "not-a-uuid"},
             {"/app/VintrelHost", kFlag, ""}}) {
        // A missing token, an extra argument, a non-UUID token or an empty token each give 64 and
        // create nothing.
        EXPECT_EQ(respond(arguments), 64) << arguments.size();
    }
    EXPECT_FALSE(fs::exists(state()));
}

TEST_F(NativeUpdateHealthCheckResponderTest, AnswersOnceWithASortedCompactMarker) {
    EXPECT_EQ(respond({"/app/VintrelHost", kFlag, kToken}), 0);
    const auto first = readText(marker(kToken));
    // Keys in sorted order with no spaces: schema_version, token, version.
    EXPECT_EQ(first, std::string(R"({"schema_version":1,"token":")") + kToken + R"(","version":"1.2.3"})");
    struct stat info {};
    ASSERT_EQ(::stat(marker(kToken).c_str(), &info), 0);
    // Only the permission bits are compared: read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 07777, 0600U);
    EXPECT_EQ(readResponse(marker(kToken)), (NativeUpdateHealthResponse{1, kToken, "1.2.3"}));

    test::writeInfoPlist(bundle(), {"com.vintrel.host", "2.0.0", "VintrelHost"});
    // A second answer for the same token fails even though the new plist is well formed, and the
    // first marker is left as it was.
    EXPECT_EQ(respond({"/app/VintrelHost", kFlag, kToken}), 73);
    EXPECT_EQ(readText(marker(kToken)), first) << "the first marker stays unchanged";
}

TEST_F(NativeUpdateHealthCheckResponderTest, AnUppercaseTokenIsUsedInLowercase) {
    // The uppercase token is lowercased both in the marker's file name and in its content.
    EXPECT_EQ(respond({"/app/VintrelHost", kFlag, "0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"}), 0);
    EXPECT_EQ(readResponse(marker(kToken)), (NativeUpdateHealthResponse{1, kToken, "1.2.3"}));
}

TEST_F(NativeUpdateHealthCheckResponderTest, InternalFailuresExitWithSoftware) {
    test::writeInfoPlist(bundle(), {"com.example.other", "1.2.3", "VintrelHost"});
    // Another bundle identifier, and then a two-part version, give 70 without writing a marker.
    EXPECT_EQ(respond({"/app/VintrelHost", kFlag, kToken}), 70);
    test::writeInfoPlist(bundle(), {"com.vintrel.host", "1.2", "VintrelHost"});
    EXPECT_EQ(respond({"/app/VintrelHost", kFlag, kToken}), 70);
    EXPECT_FALSE(fs::exists(marker(kToken)));

    test::writeInfoPlist(bundle(), {});
    fs::create_directories(folder_ / "elsewhere");
    // The state folder is a symlink to another directory. The responder refuses it and writes
    // nothing through it.
    fs::create_directory_symlink(folder_ / "elsewhere", state());
    EXPECT_EQ(respond({"/app/VintrelHost", kFlag, kToken}), 70) << "a linked state directory is refused";
    EXPECT_TRUE(fs::is_empty(folder_ / "elsewhere"));
}

TEST(NativeUpdateHealthResponseTest, DecodingNeedsTheThreeTypedMembers) {
    const auto decode = [](const std::string& text) {
        return NativeUpdateHealthResponse::decode(Bytes(text.begin(), text.end()));
    };
    // Decoding ignores extra keys and key order. It needs schema_version as a number and token and
    // version as strings; a missing member, a wrong type, a non-object, empty text or a truncated
    // object each give no value.
    EXPECT_EQ(decode(R"({"version":"1.0.0","extra":true,"token":"t","schema_version":1})"),
              (NativeUpdateHealthResponse{1, "t", "1.0.0"}));
    for (const char* text : {R"({"token":"t","version":"1.0.0"})", R"({"schema_version":"1","token":"t","version":"1"})",
                             R"({"schema_version":1,"token":2,"version":"1"})", R"([1])", "", "{"}) {
        EXPECT_FALSE(decode(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace vintrel

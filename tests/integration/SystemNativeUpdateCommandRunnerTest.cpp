/*
 * Checks that SystemNativeUpdateCommandRunner starts a program directly with its arguments and
 * returns the exit status with standard output and standard error merged in write order. It also
 * checks that ill-formed UTF-8 is replaced, that large output is read to its end, and that a
 * program that cannot start is reported as systemToolFailed with its file name.
 */
#include "core/update/SystemNativeUpdateCommandRunner.h"

#include <gtest/gtest.h>

#include "core/update/NativeUpdateSecurityError.h"
#include "support/ErrorCodeOf.h"

namespace vintrel {
namespace {

TEST(SystemNativeUpdateCommandRunner, ReturnsTheStatusAndBothStreamsInterleavedAsWritten) {
    const SystemNativeUpdateCommandRunner runner;
    const auto result = runner.run("/bin/sh", {"-c", "echo one; echo two >&2; echo three; exit 7"});
    EXPECT_EQ(result, (NativeUpdateCommandResult{7, "one\ntwo\nthree\n"}));
    EXPECT_EQ(runner.run("/bin/true", {}), (NativeUpdateCommandResult{0, ""}));
}

TEST(SystemNativeUpdateCommandRunner, PassesArgumentsAsTheyAreWithoutAShell) {
    const SystemNativeUpdateCommandRunner runner;
    // Spaces, $HOME, quotes and * come back unchanged, where a shell would have split, expanded or
    // globbed them.
    const auto result = runner.run("/usr/bin/printf", {"%s|", "a b", "$HOME", "-R=identifier \"x\"", "*"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "a b|$HOME|-R=identifier \"x\"|*|");
}

TEST(SystemNativeUpdateCommandRunner, ReplacesIllFormedUtf8AndReadsLargeOutputToItsEnd) {
    const SystemNativeUpdateCommandRunner runner;
    // The byte 0xFF and a lone 0xC3 lead byte each become U+FFFD, whose UTF-8 form is EF BF BD.
    EXPECT_EQ(runner.run("/usr/bin/printf", {"a\\377b\\303"}).output, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    const auto large = runner.run("/bin/sh", {"-c", "head -c 3000000 /dev/zero | tr '\\0' x; echo; echo end"});
    // The output is 3000000 x characters, a newline, then "end" and a newline: 5 more bytes.
    EXPECT_EQ(large.output.size(), 3000000u + 5u);
    EXPECT_TRUE(large.output.ends_with("x\nend\n"));
}

TEST(SystemNativeUpdateCommandRunner, AToolThatCannotStartIsSystemToolFailedWithItsFileName) {
    const SystemNativeUpdateCommandRunner runner;
    // One path does not exist and the other is a plain file that is not a program; both must be
    // named by file name alone.
    for (const std::filesystem::path tool : {"/nonexistent/bin/xcrun", "/etc/hostname"}) {
        EXPECT_EQ(test::errorOf<NativeUpdateSecurityError>([&] { runner.run(tool, {"stapler"}); }),
                  NativeUpdateSecurityError::systemToolFailed(tool.filename().string()))
            << tool;
    }
}

}  // namespace
}  // namespace vintrel

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "core/update/NativeUpdateInstallJournal.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "support/TemporaryDirectory.h"
#include "support/WaitUntil.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kWriterTransaction = "5f0c2b1e-8a4d-4c3b-9e2f-1a2b3c4d5e6f";

// Each journal the writer produces pads its last error to createdAt % 4096 characters, so a
// journal whose two fields disagree was torn.
void expectComplete(const NativeUpdateInstallJournal& journal) {
    ASSERT_TRUE(journal.lastError.has_value());
    EXPECT_EQ(journal.lastError->size(), static_cast<std::size_t>(journal.createdAtUnixSeconds % 4096));
    EXPECT_EQ(journal.targetVersion, "1.1.0");
}

// Rewrites the journal at url until killed. Runs in a forked child (no exec, so a hundred rounds
// stay cheap even under sanitizers).
[[noreturn]] void writeForever(const fs::path& url) {
    NativeUpdateInstallJournal journal;
    journal.transactionID = kWriterTransaction;
    journal.destinationPath = "/opt/Vintrel/VintrelHost.app";
    journal.targetVersion = "1.1.0";
    journal.artifactSHA256 = std::string(64, 'a');
    try {
        for (std::int64_t round = 1;; ++round) {
            journal.createdAtUnixSeconds = round;
            journal.lastError = std::string(static_cast<std::size_t>(round % 4096), 'x');
            journal.write(url);
        }
    } catch (...) {
    }
    ::_exit(1);
}

TEST(NativeUpdateInstallJournalCrashTest, AKilledWriterLeavesACompleteJournal) {
    test::TemporaryDirectory folder;
    const auto url = NativeUpdateInstallPaths::journalURL(folder);
    NativeUpdateInstallJournal initial;
    initial.transactionID = "1a1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d";
    initial.targetVersion = "1.1.0";
    initial.lastError = "";
    initial.write(url);

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delayMicroseconds(0, 5000);
    for (int round = 0; round < 100; ++round) {
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) writeForever(url);

        // Read while it writes until its first journal shows, then kill it at a random moment.
        test::waitUntil(
            [&] {
                const auto journal = NativeUpdateInstallJournal::read(url);
                expectComplete(journal);
                return journal.transactionID == kWriterTransaction;
            },
            20s, 200us);
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        ASSERT_EQ(::kill(writer, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself in round " << round;

        const auto journal = NativeUpdateInstallJournal::read(url);
        expectComplete(journal);
        EXPECT_EQ(journal.transactionID, kWriterTransaction) << "the writer's journals are in place";

        // A temporary file the killed writer left behind must not disturb the next write and read.
        auto next = journal;
        next.transactionID = "2a1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d";
        next.createdAtUnixSeconds = 4096 * 1000 + round;
        next.lastError = std::string(static_cast<std::size_t>(round), 'x');
        next.write(url);
        EXPECT_EQ(NativeUpdateInstallJournal::read(url), next);
    }
}

}  // namespace
}  // namespace vintrel

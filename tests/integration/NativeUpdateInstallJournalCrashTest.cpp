#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

#include "core/platform/ChildProcess.h"
#include "core/update/NativeUpdateInstallJournal.h"
#include "support/TemporaryDirectory.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The writer pads each journal's last error to createdAt % 4096 characters, so a journal whose
// two fields disagree was torn.
void expectComplete(const NativeUpdateInstallJournal& journal) {
    ASSERT_TRUE(journal.lastError.has_value());
    EXPECT_EQ(journal.lastError->size(), static_cast<std::size_t>(journal.createdAtUnixSeconds % 4096));
    EXPECT_EQ(journal.targetVersion, "1.1.0");
}

TEST(NativeUpdateInstallJournalCrashTest, AKilledWriterLeavesACompleteJournal) {
    test::TemporaryDirectory folder;
    const auto url = folder / "install-journal.json";
    NativeUpdateInstallJournal initial;
    initial.transactionID = "initial";
    initial.targetVersion = "1.1.0";
    initial.lastError = "";
    initial.write(url);

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delayMicroseconds(0, 5000);
    const auto writer = fs::path(VINTREL_TEST_BINARY_DIR) / "fixtures" / "journal_writer_loop";
    const std::string writerTransaction = "5f0c2b1e-8a4d-4c3b-9e2f-1a2b3c4d5e6f";
    for (int round = 0; round < 100; ++round) {
        auto child = ChildProcess::spawn(writer, {url.string()});
        // Read while it writes until its first journal shows, then kill it at a random moment.
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        while (NativeUpdateInstallJournal::read(url).transactionID != writerTransaction &&
               std::chrono::steady_clock::now() < giveUp) {
            expectComplete(NativeUpdateInstallJournal::read(url));
            std::this_thread::sleep_for(200us);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        child.sendSignal(SIGKILL);
        while (child.isRunning()) std::this_thread::sleep_for(1ms);
        ASSERT_FALSE(child.termination()->exited) << "the writer stopped by itself in round " << round;

        const auto journal = NativeUpdateInstallJournal::read(url);
        expectComplete(journal);
        EXPECT_EQ(journal.transactionID, writerTransaction) << "the writer's journals are in place";

        // A temporary file the killed writer left behind must not disturb the next write and read.
        auto next = journal;
        next.transactionID = "test";
        next.createdAtUnixSeconds = 4096 * 1000 + round;
        next.lastError = std::string(static_cast<std::size_t>(round), 'x');
        next.write(url);
        EXPECT_EQ(NativeUpdateInstallJournal::read(url), next);
    }
}

}  // namespace
}  // namespace vintrel

#include "core/platform/FileUserDefaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/platform/Error.h"
#include "support/TemporaryDirectory.h"

namespace vintrel {
namespace {

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(FileUserDefaultsTest, StoresReplacesAndRemovesDataValuesInAPrivateFile) {
    test::TemporaryDirectory folder;
    const auto file = folder / "config" / "defaults.json";
    FileUserDefaults defaults(file);

    EXPECT_EQ(defaults.data("missing"), std::nullopt);
    defaults.setData("a", bytesOf("{\"x\":1}"));
    defaults.setData("b", Bytes{0, 255, 10});
    defaults.setData("a", bytesOf("second"));

    FileUserDefaults reopened(file);
    EXPECT_EQ(reopened.data("a"), bytesOf("second"));
    EXPECT_EQ(reopened.data("b"), (Bytes{0, 255, 10}));

    reopened.removeObject("a");
    reopened.removeObject("never-there");
    EXPECT_EQ(defaults.data("a"), std::nullopt);
    EXPECT_EQ(defaults.data("b"), (Bytes{0, 255, 10}));

    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(FileUserDefaultsTest, CorruptOrForeignContentReadsAsEmptyAndIsReplacedOnWrite) {
    test::TemporaryDirectory folder;
    const auto file = folder / "defaults.json";
    const std::vector<std::string> contents = {
        "", "{not json", "[1,2,3]", "\"text\"", "{\"k\": \"plain string\"}", "{\"k\": {\"data\": 5}}",
        "{\"k\": {\"data\": \"***not base64***\"}}",
    };
    for (const auto& content : contents) {
        SCOPED_TRACE(content);
        std::ofstream(file, std::ios::trunc) << content;
        FileUserDefaults defaults(file);
        EXPECT_EQ(defaults.data("k"), std::nullopt);
        defaults.setData("other", bytesOf("v"));
        EXPECT_EQ(defaults.data("other"), bytesOf("v"));
    }
}

TEST(FileUserDefaultsTest, AFolderInPlaceOfTheFileReadsAsEmptyAndFailsWritesWithSystemError) {
    test::TemporaryDirectory folder;
    std::filesystem::create_directories(folder / "defaults.json");
    FileUserDefaults defaults(folder / "defaults.json");
    EXPECT_EQ(defaults.data("k"), std::nullopt);
    EXPECT_THROW(defaults.setData("k", bytesOf("v")), SystemError);
}

TEST(FileUserDefaultsTest, ConcurrentWritersLoseNoKeyAndReadersNeverSeeATornValue) {
    test::TemporaryDirectory folder;
    const auto file = folder / "defaults.json";
    // Separate instances share only the file, as separate processes would.
    FileUserDefaults writerA(file), writerB(file), reader(file);
    const Bytes small = bytesOf("small");
    const Bytes large(16 * 1024, 'L');
    constexpr int kRounds = 25;
    writerA.setData("shared", small);

    std::atomic<bool> stop{false};
    std::atomic<int> tornReads{0};
    std::thread readerThread([&] {
        while (!stop) {
            const auto value = reader.data("shared");
            if (!value || (*value != small && *value != large)) ++tornReads;
        }
    });
    std::thread threadA([&] {
        for (int i = 0; i < kRounds; ++i) {
            writerA.setData("shared", i % 2 ? large : small);
            writerA.setData("a" + std::to_string(i), bytesOf("A"));
        }
    });
    std::thread threadB([&] {
        for (int i = 0; i < kRounds; ++i) writerB.setData("b" + std::to_string(i), bytesOf("B"));
    });
    threadA.join();
    threadB.join();
    stop = true;
    readerThread.join();

    EXPECT_EQ(tornReads.load(), 0);
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(reader.data("a" + std::to_string(i)), bytesOf("A")) << i;
        EXPECT_EQ(reader.data("b" + std::to_string(i)), bytesOf("B")) << i;
    }
}

}  // namespace
}  // namespace vintrel

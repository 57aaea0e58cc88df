/*
 * Tests AgentProcessRecord, the file that lets a later host find a running agent. A written entry
 * reads back equal and disappears after remove. A fixture program run under call logging shows
 * that the file and each folder made for it are flushed. read accepts only the exact four-field
 * object the host writes and returns no value for anything else.
 */
#include "core/hosting/AgentProcessRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/FlushLog.h"
#include "support/TemporaryDirectory.h"
#include "support/TestPaths.h"

namespace vintrel {
namespace {

TEST(AgentProcessRecord, WhatIsWrittenIsReadBackAndRemoved) {
    test::TemporaryDirectory folder;
    // The parent folder does not exist yet, so read finds nothing and write has to create it.
    const AgentProcessRecord record(folder / "not-yet" / "agent-process.json");
    EXPECT_FALSE(record.read().has_value());
    // The entry holds three values plus a flag matching the JSON's stopRequested.
    const AgentProcessRecord::Entry entry{{4242, 987654321, "0b6f5a1e-3c1d-4c55-9b1e-2f8f0c4d7a10"}, true};
    record.write(entry);
    EXPECT_EQ(record.read(), entry);
    record.remove();
    EXPECT_FALSE(record.read().has_value());
    EXPECT_NO_THROW(record.remove());  // already gone
}

// The record is how the next host finds the agent: after a power cut it is there, with the data
// home it may have been the first to make.
TEST(AgentProcessRecord, TheRecordAndEveryFolderMadeForItReachTheDisk) {
    test::TemporaryDirectory folder;
    const auto dataHome = folder / "share";
    const auto file = dataHome / "Vintrel Host" / "agent-process.json";
    // Runs the fixture tool's "record" mode under logging so every filesystem call it makes can be
    // checked afterwards.
    const auto calls = test::loggedRun(
        {test::fixtureProgram("durable-write-tool").string(), "record", file.string(), "42"}, folder.path());
    // Each folder the tool created must also be flushed into its parent folder, or the new entry
    // could be lost on power loss.
    EXPECT_EQ(test::foldersNotFlushedIntoParent(calls, true), std::vector<std::string>{});
    const auto made =
        std::count_if(calls.begin(), calls.end(), [](const test::LoggedCall& call) { return call.kind == 'M'; });
    // Calls of kind 'M' are the folders made; two means the data home and the host's folder inside
    // it.
    EXPECT_EQ(made, 2) << "the data home and the host's folder in it";
    // The file's replacement must be flushed, not just renamed into place.
    EXPECT_EQ(test::unflushedReplacements(calls, file.string()), std::vector<std::string>{});
}

// Whatever is not a whole record names no agent (the host then starts normally).
TEST(AgentProcessRecord, AnythingButAWholeRecordReadsAsNone) {
    test::TemporaryDirectory folder;
    const auto file = folder / "agent-process.json";
    // A duplicate key is refused even when both values are equal, as is an extra key. Also
    // refused: a pid outside 1 to 2^32-1, a negative start, a wrong type, nesting, trailing data,
    // and a size beyond any real record.
    const std::pair<const char*, std::string> cases[] = {
        {"not JSON", "pid 42"},
        {"no start time", R"({"pid":42,"bootId":"b","stopRequested":true})"},
        {"no boot", R"({"pid":42,"startTime":7,"stopRequested":true})"},
        {"a pid of zero", R"({"pid":0,"startTime":7,"bootId":"b","stopRequested":true})"},
        {"a negative pid", R"({"pid":-1,"startTime":7,"bootId":"b","stopRequested":true})"},
        {"a pid beyond 32 bits", R"({"pid":4294967338,"startTime":7,"bootId":"b","stopRequested":true})"},
        {"a negative start", R"({"pid":42,"startTime":-7,"bootId":"b","stopRequested":true})"},
        {"a text for a number", R"({"pid":"42","startTime":7,"bootId":"b","stopRequested":true})"},
        {"two pids, the second another process's", R"({"pid":42,"startTime":7,"bootId":"b","stopRequested":true,"pid":43})"},
        {"one pid twice", R"({"pid":42,"pid":42,"startTime":7,"bootId":"b","stopRequested":true})"},
        {"a key the host does not write", R"({"pid":42,"startTime":7,"bootId":"b","stopRequested":true,"note":"x"})"},
        {"a nested value", R"({"pid":42,"startTime":7,"bootId":{"id":"b"},"stopRequested":true})"},
        {"a null value", R"({"pid":42,"startTime":7,"bootId":null,"stopRequested":true})"},
        {"a record inside an array", R"([{"pid":42,"startTime":7,"bootId":"b","stopRequested":true}])"},
        {"a second document after it", R"({"pid":42,"startTime":7,"bootId":"b","stopRequested":true}{})"},
        {"larger than any record", R"({"pid":42,"startTime":7,"bootId":")" + std::string(5000, 'b') +
                                       R"(","stopRequested":true})"},
    };
    // The same fields exactly as the host writes them read as a record: what the cases refuse is
    // their one difference.
    std::ofstream(file, std::ios::trunc) << R"({"pid":42,"startTime":7,"bootId":"b","stopRequested":true})";
    // Confirms the well-formed baseline is accepted, so each refusal below comes from that case's
    // one change.
    ASSERT_TRUE(AgentProcessRecord(file).read().has_value());
    for (const auto& [name, text] : cases) {
        std::ofstream(file, std::ios::trunc) << text;
        EXPECT_FALSE(AgentProcessRecord(file).read().has_value()) << name;
    }
    std::filesystem::remove(file);
    // A folder at the record's path also reads as no record rather than throwing.
    std::filesystem::create_directory(file);
    EXPECT_FALSE(AgentProcessRecord(file).read().has_value()) << "a folder";
}

}  // namespace
}  // namespace vintrel

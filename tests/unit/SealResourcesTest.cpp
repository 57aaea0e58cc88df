/*
 * Checks that SealResources::parse, which reads a code seal's identifier, flags and "files" table
 * into a flat structure, agrees with reading the same text as a whole document through
 * bounded_json::parse. Every case is read both ways, and the test asserts that the readers agree
 * on acceptance, on which paths the table holds and in what order, and on whether each entry
 * describes a given item. The shared rule is that a repeated name keeps its last value at every
 * level. Text that is not one object within bounded_json::kMaximumDepth is refused.
 */
#include "codesign/SealResources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/BoundedJson.h"

namespace vintrel {
namespace {

using codesign::SealResources;

// A seal around files (the text of its "files" member).
std::string sealWith(const std::string& files) {
    // files is spliced in as raw text, so a case can place any JSON value there, well formed or
    // not.
    return R"({"identifier":"com.vintrel.host","flags":65536,"files":)" + files + "}";
}

// files nested depth levels deep in all: the seal's object, "files", an entry and arrays below it.
std::string sealNested(std::size_t depth) {
    // The seal object, "files" and the entry "f" take three levels, and each array pair adds one;
    // depth 5 gives "[[]]". depth must be at least 3.
    const std::size_t arrays = depth - 3;
    return sealWith(R"({"f":{"x":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}}");
}

// Whether a seal read as a document tree records item exactly: the rule the flat table must keep.
bool documentRecords(const nlohmann::json& recorded, bool directory, std::uint64_t mode, const std::string& sha256) {
    // A directory entry must hold exactly type and mode and a file entry exactly type, mode and
    // sha256, so any extra member, such as a digest on a folder, fails.
    if (!recorded.is_object() || recorded.size() != (directory ? 2u : 3u)) return false;
    const auto type = recorded.find("type");
    const auto recordedMode = recorded.find("mode");
    // mode must be stored as an unsigned integer, so 493.0 fails even though it equals 493 in
    // value.
    if (type == recorded.end() || *type != (directory ? "directory" : "file") || recordedMode == recorded.end() ||
        !recordedMode->is_number_unsigned() || recordedMode->get<std::uint64_t>() != mode) {
        return false;
    }
    // Folders carry no digest, so the check ends once kind and mode match.
    if (directory) return true;
    const auto digest = recorded.find("sha256");
    return digest != recorded.end() && digest->is_string() && digest->get_ref<const std::string&>() == sha256;
}

// An item as the bundle holds it, and whether the seal's entry for its path describes it.
struct Item {
    std::string path;
    bool directory;
    std::uint64_t mode;
    std::string sha256;
    // Expected answer of both describes and documentRecords for this item.
    bool described;
};

// The seal's items are those a reader that keeps the last of repeated names gives: a repeated
// path, member or "files" means what it meant when the seal was read as a document.
TEST(SealResourcesTest, ReadsItemsAsTheLastOfRepeatedNamesSays) {
    struct Case {
        std::string name;
        std::string text;
        // Whether the last "files" member of the seal is an object.
        bool filesIsObject;
        std::vector<std::string> paths;  // in the order given
        std::vector<Item> items;
    };
    // Reusable entry texts: a folder and a file whose digest is "ab".
    const std::string dir = R"({"type":"directory","mode":493})";
    const std::string file = R"({"type":"file","mode":420,"sha256":"ab"})";
    // The first case asks about items that differ from the sealed entries by one field each, and
    // each must be undescribed. Later cases show that the last repeated path, member or "files"
    // wins, that entries that are not objects still list their path but describe nothing, that a
    // "files" key nested in other members is ignored, and that paths come out in byte order, so
    // "B" sorts before "a".
    const std::vector<Case> cases{
        {"as sealed", sealWith(R"({"a":)" + dir + R"(,"a/f":)" + file + "}"), true, {"a", "a/f"},
         {{"a", true, 493, "", true}, {"a/f", false, 420, "ab", true}, {"a", true, 420, "", false},
          {"a/f", false, 420, "ac", false}, {"a/f", true, 420, "", false}, {"a", false, 493, "", false}}},
        {"a repeated path keeps its last entry",
         sealWith(R"({"f":{"type":"file","mode":420,"sha256":"00"},"f":)" + file + "}"), true, {"f"},
         {{"f", false, 420, "ab", true}, {"f", false, 420, "00", false}}},
        {"a repeated member keeps its last value",
         sealWith(R"({"d":{"type":"file","mode":493,"type":"directory"},"e":{"type":"directory","mode":493,"mode":"493"}})"),
         true, {"d", "e"}, {{"d", true, 493, "", true}, {"e", true, 493, "", false}}},
        {"a repeated sha256 keeps its last value",
         sealWith(R"({"f":{"type":"file","mode":420,"sha256":1,"sha256":"ab"},"g":{"type":"file","mode":420,"sha256":"ab","sha256":null}})"),
         true, {"f", "g"}, {{"f", false, 420, "ab", true}, {"g", false, 420, "ab", false}}},
        {"an extra member", sealWith(R"({"f":{"type":"file","mode":420,"sha256":"ab","x":1}})"), true, {"f"},
         {{"f", false, 420, "ab", false}}},
        {"a digest on a folder", sealWith(R"({"d":{"type":"directory","mode":493,"sha256":""}})"), true, {"d"},
         {{"d", true, 493, "", false}}},
        {"modes that are not unsigned integers",
         sealWith(R"({"a":{"type":"directory","mode":493.0},"b":{"type":"directory","mode":-1},"c":{"type":"directory","mode":[493]},"d":{"type":"directory"}})"),
         true, {"a", "b", "c", "d"},
         {{"a", true, 493, "", false}, {"b", true, static_cast<std::uint64_t>(-1), "", false},
          {"c", true, 493, "", false}, {"d", true, 0, "", false}}},
        {"types that are not the words",
         sealWith(R"({"a":{"type":["directory"],"mode":493},"b":{"type":"Directory","mode":493},"c":{"mode":493}})"),
         true, {"a", "b", "c"}, {{"a", true, 493, "", false}, {"b", true, 493, "", false}, {"c", true, 493, "", false}}},
        {"entries that are not objects count but describe nothing",
         sealWith(R"({"a":"directory","b":[{"type":"directory","mode":493}],"c":null})"), true, {"a", "b", "c"},
         {{"a", true, 493, "", false}, {"b", true, 493, "", false}}},
        {"paths sort by their bytes", sealWith(R"({"b":)" + dir + R"(,"\u00e9":)" + dir + R"(,"B":)" + dir + R"(,"a":)" + dir + "}"),
         true, {"B", "a", "b", "\xc3\xa9"}, {{"\xc3\xa9", true, 493, "", true}}},
        {"files repeated keeps the last object",
         R"({"files":{"x":)" + dir + R"(},"identifier":"i","flags":0,"files":{"y":)" + dir + "}}", true, {"y"},
         {{"y", true, 493, "", true}}},
        {"files repeated keeps the last non-object", R"({"files":{"x":)" + dir + R"(},"identifier":"i","flags":0,"files":5})",
         false, {}, {}},
        {"files repeated keeps the last after a non-object", R"({"files":[],"identifier":"i","flags":0,"files":{"y":)" + dir + "}}",
         true, {"y"}, {}},
        {"no files", R"({"identifier":"i","flags":0})", false, {}, {}},
        {"files an array", sealWith("[]"), false, {}, {}},
        {"other members of the seal, however deep, are ignored",
         R"({"identifier":"i","flags":0,"note":{"files":{"x":)" + dir + R"(}},"files":{}})", true, {}, {}},
        {"at the depth bound", sealNested(bounded_json::kMaximumDepth), true, {"f"}, {{"f", false, 0, "", false}}},
    };
    // Each case is read by both parsers and compared row by row, so any disagreement is reported
    // under the case's name.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto seal = SealResources::parse(testCase.text);
        // Every text here has a string identifier and unsigned flags, so each must be accepted.
        ASSERT_TRUE(seal.has_value());
        EXPECT_EQ(seal->filesIsObject, testCase.filesIsObject);
        // The same text read as a document agrees, row by row.
        const auto document = bounded_json::parse(testCase.text);
        ASSERT_FALSE(document.is_discarded());
        // The document counts "files" only when its final value is an object, matching
        // filesIsObject.
        const bool documentHasFiles = document.contains("files") && document["files"].is_object();
        EXPECT_EQ(documentHasFiles, testCase.filesIsObject);
        std::vector<std::string> paths;
        // The flat table is read in its stored order; equality with the expected list checks both
        // which paths are present and their sequence.
        for (const auto& [path, entry] : seal->files) paths.push_back(path);
        EXPECT_EQ(paths, testCase.paths);
        std::vector<std::string> documentPaths;
        if (documentHasFiles) {
            // Both path lists must match the same expected list, so the flat table has to list
            // paths in the order the document reader iterates them.
            for (const auto& [path, entry] : document["files"].items()) documentPaths.push_back(path);
        }
        EXPECT_EQ(documentPaths, testCase.paths);
        for (const auto& item : testCase.items) {
            // Items are found by path; a missing path fails the case before its description is
            // checked.
            const auto found = std::find_if(seal->files.begin(), seal->files.end(),
                                            [&](const auto& entry) { return entry.first == item.path; });
            ASSERT_NE(found, seal->files.end()) << item.path;
            EXPECT_EQ(found->second.describes(item.directory, item.mode, item.sha256), item.described)
                << item.path << " " << item.mode << " " << item.sha256;
            // The document reader's answer must equal the flat table's for every listed item,
            // including those meant not to be described.
            EXPECT_EQ(documentRecords(document["files"][item.path], item.directory, item.mode, item.sha256), item.described)
                << "the document reader on " << item.path;
        }
    }
}

// The seal's identifier and flags, the last of each, must be a string and an unsigned integer;
// anything that is not one JSON object within the depth bound is refused.
TEST(SealResourcesTest, RefusesWhatIsNotASealAndReadsItsIdentifierAndFlags) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::pair<std::string, std::uint64_t>> read;  // identifier and flags; none when refused
    };
    // The refusals cover a last-wins repeat that replaces a valid identifier or flags with the
    // wrong kind, negative or fractional flags, top levels that are not objects, any trailing
    // bytes after the object, NULs included, truncated text, empty text, and nesting one level
    // past the bound.
    const std::vector<Case> cases{
        {"a seal", sealWith("{}"), std::pair<std::string, std::uint64_t>{"com.vintrel.host", 65536}},
        {"repeated identifier and flags", R"({"identifier":1,"flags":-1,"identifier":"b","flags":7})",
         std::pair<std::string, std::uint64_t>{"b", 7}},
        {"an identifier replaced by a number", R"({"identifier":"a","identifier":1,"flags":0})", std::nullopt},
        {"flags replaced by an object", R"({"identifier":"a","flags":0,"flags":{}})", std::nullopt},
        {"no identifier", R"({"flags":0,"files":{}})", std::nullopt},
        {"negative flags", R"({"identifier":"a","flags":-1})", std::nullopt},
        {"fractional flags", R"({"identifier":"a","flags":1.5})", std::nullopt},
        {"an array", R"([{"identifier":"a","flags":0}])", std::nullopt},
        {"a string", R"("identifier")", std::nullopt},
        {"not JSON", "identifier=a", std::nullopt},
        {"text after the object", sealWith("{}") + "{}", std::nullopt},
        {"a NUL and text after the object", sealWith("{}") + std::string("\0{}", 3), std::nullopt},
        {"a NUL after the object", sealWith("{}") + std::string(1, '\0'), std::nullopt},
        {"cut short", sealWith(R"({"a":{"type":"file")"), std::nullopt},
        {"empty", "", std::nullopt},
        {"one level past the depth bound", sealNested(bounded_json::kMaximumDepth + 1), std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto seal = SealResources::parse(testCase.text);
        // Acceptance is asserted first; the identifier and flags are compared only for accepted
        // cases.
        ASSERT_EQ(seal.has_value(), testCase.read.has_value());
        const auto document = bounded_json::parse(testCase.text);
        // The document reader accepts only an object whose final identifier is a string and whose
        // final flags are an unsigned integer, the same rule the flat parser must keep.
        const bool documentAccepted = !document.is_discarded() && document.is_object() && document.contains("identifier") &&
                                      document["identifier"].is_string() && document.contains("flags") &&
                                      document["flags"].is_number_unsigned();
        EXPECT_EQ(documentAccepted, testCase.read.has_value()) << "the document reader";
        if (!seal) continue;
        EXPECT_EQ(seal->identifier, testCase.read->first);
        EXPECT_EQ(seal->flags, testCase.read->second);
    }
}

}  // namespace
}  // namespace vintrel

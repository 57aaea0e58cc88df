#include "core/platform/BoundedJson.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "core/connectivity/LocalHostControlServer.h"
#include "core/hosting/AgentConfigurationStore.h"
#include "core/hosting/HostBenchmarkRerunRequest.h"
#include "core/hosting/HostBenchmarkState.h"
#include "core/hosting/HostComputeCapacityProbeStore.h"
#include "core/platform/DecodingError.h"
#include "core/platform/FileUserDefaults.h"
#include "core/platform/JsonFields.h"
#include "core/update/KeychainNativeUpdateLedgerAnchorStore.h"
#include "core/update/NativeUpdateHealthResponse.h"
#include "core/update/NativeUpdateInstallJournal.h"
#include "core/update/NativeUpdateInstallerTypes.h"
#include "core/update/NativeUpdateLedgerEntry.h"
#include "core/update/UpdateChannelConfig.h"
#include "core/update/UpdateManifest.h"
#include "support/FileContents.h"
#include "support/InMemoryUserDefaults.h"
#include "support/TemporaryDirectory.h"

namespace vintrel {
namespace {

constexpr std::size_t kBound = bounded_json::kMaximumDepth;
// As deep as the hostile answers that crashed the host: far past any stack's reach when copied.
constexpr std::size_t kHostileDepth = 100'000;

enum class Shape { arrays, objects, mixed };

// A value depth levels deep: "[[...]]", {"a":{"a":...}} or the two in turn, innermost empty.
std::string nested(std::size_t depth, Shape shape) {
    std::string open;
    std::string close;
    for (std::size_t level = 0; level < depth; ++level) {
        const bool array = shape == Shape::arrays || (shape == Shape::mixed && level % 2 == 0);
        open += array ? "[" : "{\"a\":";
        close += array ? ']' : '}';
    }
    // The innermost object of the objects shape still needs a value; an array may stay empty.
    if (depth > 0 && open.back() == ':') {
        open.erase(open.size() - 5);
        open += "{";
    }
    return open + std::string(close.rbegin(), close.rend());
}

using test::bytesOf;

TEST(BoundedJsonTest, DocumentsAtTheBoundParseAndDeeperOnesAreRefused) {
    for (const Shape shape : {Shape::arrays, Shape::objects, Shape::mixed}) {
        SCOPED_TRACE(static_cast<int>(shape));
        const auto atBound = bounded_json::parse(nested(kBound, shape));
        ASSERT_FALSE(atBound.is_discarded());
        // The whole document is kept, innermost level included.
        EXPECT_EQ(atBound.dump(), nested(kBound, shape));
        EXPECT_TRUE(bounded_json::parse(nested(kBound + 1, shape)).is_discarded());
        EXPECT_TRUE(bounded_json::parse(nested(kHostileDepth, shape)).is_discarded());
        EXPECT_TRUE(bounded_json::parse<nlohmann::ordered_json>(nested(kBound + 1, shape)).is_discarded());
        EXPECT_FALSE(bounded_json::parse<nlohmann::ordered_json>(nested(kBound, shape)).is_discarded());
    }
    // Depth counts nesting, not how many containers there are side by side.
    std::string wide = "[";
    for (std::size_t i = 0; i < 10 * kBound; ++i) wide += (i == 0 ? "" : ",") + nested(kBound - 1, Shape::arrays);
    wide += "]";
    EXPECT_FALSE(bounded_json::parse(wide).is_discarded());
}

TEST(BoundedJsonTest, AnythingButExactlyOneValueIsRefusedLikeTheLibrarysOwnParse) {
    for (const std::string text : {"", "{", "{} {}", "[1,]", "{\"a\":1}x", "nul", "\"\xFF\""}) {
        EXPECT_TRUE(bounded_json::parse(text).is_discarded()) << text;
        EXPECT_TRUE(bounded_json::parse(bytesOf(text)).is_discarded()) << text;
    }
    // The library alone would stop at a NUL byte and take what came before it as the whole text.
    using namespace std::string_literals;
    for (const std::string& text : {"{\"a\":1}\0{\"b\":2}"s, "{\"a\":1}\0"s, "1 \0 x"s}) {
        EXPECT_TRUE(bounded_json::parse(text).is_discarded()) << text.size();
        EXPECT_TRUE(bounded_json::parse(bytesOf(text)).is_discarded()) << text.size();
    }
    for (const std::string text : {"null", "1", " {\"b\":[true,2.5,\"x\",null]} ", "[]"}) {
        EXPECT_EQ(bounded_json::parse(text), nlohmann::json::parse(text)) << text;
        EXPECT_EQ(bounded_json::parse(bytesOf(text)), nlohmann::json::parse(text)) << text;
    }
    // Key order is kept where the caller asks for it.
    EXPECT_EQ(bounded_json::parse<nlohmann::ordered_json>(R"({"z":1,"a":2})").dump(), R"({"z":1,"a":2})");
}

// One reader of JSON from outside the process: a document it accepts, and how it answers a
// document. accepted() must return true when it read the document and false when it refused it
// with its own error; any other outcome (a crash, a foreign exception) fails the test.
struct OutsideReader {
    const char* name;
    std::string validDocument;  // a JSON object
    std::function<bool(const std::string&)> accepted;
};

std::vector<OutsideReader> outsideReaders(const test::TemporaryDirectory& folder) {
    AgentConfiguration configuration;
    configuration.region = "eu-central-test";
    const std::string storedConfiguration = configuration.toJson().dump();
    const std::string storedProbe =
        HostComputeCapacityProbeResult{1200, 6'000'000, 5e6, 4.25e6, 0.15, {}, "Apple M2 Max"}.toJson().dump();
    return {
        {"strict fields of answers", R"({"n":1})",
         [](const std::string& text) {
             try {
                 return JsonFields::parse(text, JsonFields::Keys::exact).integer("n") == 1;
             } catch (const DecodingError& error) {
                 return error.code() == DecodingError::Code::dataCorrupted ? false : throw;
             }
         }},
        {"stored agent configuration", storedConfiguration,
         [](const std::string& text) {
             test::InMemoryUserDefaults defaults;
             defaults.setData(AgentConfigurationStore::kDefaultsKey, bytesOf(text));
             // A refused document falls back to the defaults, as any unreadable one does.
             return AgentConfigurationStore().load(defaults).region == "eu-central-test";
         }},
        {"stored capacity probe", storedProbe,
         [](const std::string& text) {
             test::InMemoryUserDefaults defaults;
             defaults.setData(HostComputeCapacityProbeStore::kDefaultsKey, bytesOf(text));
             return HostComputeCapacityProbeStore().load(defaults).has_value();
         }},
        {"settings file", R"({"k":{"data":"eA=="}})",
         [&folder](const std::string& text) {
             const auto file = folder / "defaults.json";
             std::ofstream(file, std::ios::trunc) << text;
             return FileUserDefaults(file, [](const std::string&) {}).data("k") == Bytes{'x'};
         }},
        {"benchmark state", R"({"schema":7,"phase":"warming_up"})",
         [](const std::string& text) { return HostBenchmarkState::decode(text).has_value(); }},
        {"benchmark re-run request", R"({"tests":["cpu"]})",
         [](const std::string& text) { return HostBenchmarkRerunRequest::Payload::decode(text).has_value(); }},
        {"page's benchmark request body", R"({"tests":["cpu"]})",
         [](const std::string& text) {
             return LocalHostControlServer::parseBenchmarkRerunBody(text).kind !=
                    LocalHostControlServer::BenchmarkRerunBody::Kind::invalid;
         }},
        {"update channel configuration", R"({"channel":"beta"})",
         [](const std::string& text) { return UpdateChannelConfig::decode(bytesOf(text)).has_value(); }},
        {"update manifest",
         R"({"schema_version":1,"channel":"stable","version":"1.2.0","download_url":"https://x.example/a.zip",)"
         R"("sha256":"ab","artifact_size_bytes":1,"ed25519_signature_base64":"s"})",
         [](const std::string& text) { return UpdateManifest::decode(bytesOf(text)).has_value(); }},
        {"install journal",
         R"({"transition_kind":"ordinaryUpgrade","schema_version":1,)"
         R"("transaction_id":"0a1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d","phase":"committed","destination_path":"/a",)"
         R"("candidate_path":"/b","backup_path":"/c","baseline_version":"1.0.0","target_version":"1.1.0",)"
         R"("artifact_sha256":"d","observed_ledger_sequence":0,"created_at_unix_seconds":5})",
         [](const std::string& text) {
             try {
                 NativeUpdateInstallJournal::decode(bytesOf(text));
                 return true;
             } catch (const NativeUpdateInstallerError& error) {
                 return error.code() == NativeUpdateInstallerError::Code::invalidJournal ? false : throw;
             }
         }},
        {"ledger line",
         R"({"schema_version":1,"sequence":1,"version":"1.0.0","artifact_sha256":"a",)"
         R"("recorded_at_unix_seconds":1,"previous_mac":"p","mac":"m"})",
         [](const std::string& text) { return NativeUpdateLedgerEntry::decodeLine(text).has_value(); }},
        {"ledger anchor", R"({"authenticationKeyBase64":"k","headMAC":"h","sequence":1})",
         [](const std::string& text) {
             return KeychainNativeUpdateLedgerAnchorStore::decode(bytesOf(text)).has_value();
         }},
        {"health-check marker", R"({"version":"1.0.0","token":"t","schema_version":1})",
         [](const std::string& text) { return NativeUpdateHealthResponse::decode(bytesOf(text)).has_value(); }},
    };
}

// validDocument with one more member holding a value of the given nesting.
std::string withNestedMember(const std::string& validDocument, std::size_t memberDepth, Shape shape) {
    return validDocument.substr(0, validDocument.rfind('}')) + ",\"extra\":" + nested(memberDepth, shape) + "}";
}

TEST(BoundedJsonTest, EveryOutsideReaderRefusesDocumentsPastTheBoundWithItsOwnError) {
    const test::TemporaryDirectory folder;
    for (const auto& reader : outsideReaders(folder)) {
        SCOPED_TRACE(reader.name);
        ASSERT_TRUE(reader.accepted(reader.validDocument));
        for (const Shape shape : {Shape::arrays, Shape::objects}) {
            SCOPED_TRACE(static_cast<int>(shape));
            // The document's own object is the first level.
            EXPECT_TRUE(reader.accepted(withNestedMember(reader.validDocument, kBound - 1, shape)));
            EXPECT_FALSE(reader.accepted(withNestedMember(reader.validDocument, kBound, shape)));
            EXPECT_FALSE(reader.accepted(withNestedMember(reader.validDocument, kHostileDepth, shape)));
        }
        EXPECT_FALSE(reader.accepted(nested(kHostileDepth, Shape::mixed)));
    }
}

TEST(BoundedJsonTest, FieldsOfAParsedAnswerOutliveTheFieldsTheyCameFrom) {
    // object() reads in place: the nested fields must keep the parsed document alive on their own.
    const JsonFields device = JsonFields::parse(R"({"device":{"id":"dev_7"}})", JsonFields::Keys::exact).object("device");
    EXPECT_EQ(device.string("id"), "dev_7");
    const nlohmann::json stored = {{"a", {{"b", 1}}}};
    EXPECT_EQ(JsonFields(stored, JsonFields::Keys::exact).object("a").integer("b"), 1);
}

}  // namespace
}  // namespace vintrel

// libFuzzer target: the streaming seal reader of vintrel-codesign against the document parser.
// Both must agree on every text: whether it is a seal, and then its identifier, flags, whether
// "files" is an object, and every item's entry as the document (the last of repeated names) has it.
#include <cstdint>
#include <string>
#include <string_view>

#include "codesign/SealResources.h"
#include "core/platform/BoundedJson.h"

namespace {

using vintrel::codesign::SealedEntry;
using vintrel::codesign::SealResources;
using Json = nlohmann::json;

// What the seal reader must make of one entry, read from the document.
SealedEntry entryOf(const Json& value) {
    SealedEntry entry;
    entry.object = value.is_object();
    if (!entry.object) return entry;
    for (const auto& [name, member] : value.items()) {
        if (name == "type") {
            const bool text = member.is_string();
            entry.type = text && member == "directory" ? SealedEntry::Type::directory
                         : text && member == "file"    ? SealedEntry::Type::file
                                                       : SealedEntry::Type::other;
        } else if (name == "mode") {
            entry.modeUnsigned = member.is_number_unsigned();
            entry.mode = entry.modeUnsigned ? member.get<std::uint64_t>() : 0;
        } else if (name == "sha256") {
            entry.hasSha256 = true;
            entry.sha256IsText = member.is_string();
            if (entry.sha256IsText) entry.sha256 = member.get<std::string>();
        } else {
            entry.otherMembers = true;
        }
    }
    return entry;
}

bool same(const SealedEntry& left, const SealedEntry& right) {
    return left.object == right.object && left.otherMembers == right.otherMembers && left.type == right.type &&
           left.modeUnsigned == right.modeUnsigned && left.mode == right.mode && left.hasSha256 == right.hasSha256 &&
           left.sha256IsText == right.sha256IsText && left.sha256 == right.sha256;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto seal = SealResources::parse(text);
    const auto document = vintrel::bounded_json::parse(text);
    const bool isSeal = !document.is_discarded() && document.is_object() && document.contains("identifier") &&
                        document["identifier"].is_string() && document.contains("flags") &&
                        document["flags"].is_number_unsigned();
    if (seal.has_value() != isSeal) __builtin_trap();
    if (!seal) return 0;
    if (seal->identifier != document["identifier"].get<std::string>() ||
        seal->flags != document["flags"].get<std::uint64_t>()) {
        __builtin_trap();
    }
    const bool filesIsObject = document.contains("files") && document["files"].is_object();
    if (seal->filesIsObject != filesIsObject) __builtin_trap();
    if (!filesIsObject) return 0;
    // The document's object is sorted by the bytes of its names, one value per name: the reader's order.
    const auto& files = document["files"];
    if (seal->files.size() != files.size()) __builtin_trap();
    auto read = seal->files.begin();
    for (const auto& [path, value] : files.items()) {
        if (read->first != path || !same(read->second, entryOf(value))) __builtin_trap();
        ++read;
    }
    return 0;
}

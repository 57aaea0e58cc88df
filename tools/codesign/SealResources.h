#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The contents of a bundle seal's CodeResources, read as one flat table in place of a document
// tree: a seal lists every item of a bundle, and a tree of sorted objects for tens of thousands of
// them costs more than hashing their files.
namespace vintrel::codesign {

// What the seal records for one item, as a JSON reader that keeps the last of repeated member
// names sees it (so repeated names mean what they meant to the document reader used before).
struct SealedEntry {
    enum class Type { absent, directory, file, other };

    bool object = false;         // the entry is a JSON object; nothing below counts otherwise
    bool otherMembers = false;   // it names a member other than type, mode and sha256
    Type type = Type::absent;    // "directory", "file", or anything else
    bool modeUnsigned = false;   // mode is present and a non-negative integer
    std::uint64_t mode = 0;
    bool hasSha256 = false;      // sha256 is present, whatever its value
    bool sha256IsText = false;   // and is a string
    std::string sha256;

    // Whether the entry says exactly what the item is: its type, its mode and a file's digest, and
    // nothing else.
    bool describes(bool directory, std::uint64_t itemMode, std::string_view itemSha256) const;
};

// One seal's contents: its identifier and flags, and its items by relative path, sorted by the
// bytes of the path, one per path (the last the seal lists under that path).
struct SealResources {
    std::string identifier;
    std::uint64_t flags = 0;
    bool filesIsObject = false;  // the "files" member is present and an object
    using Files = std::vector<std::pair<std::string, SealedEntry>>;
    Files files;

    // Reads a seal. Empty when the text is not exactly one JSON value, nests deeper than outside
    // JSON may, is not an object, or lacks a string "identifier" or an unsigned "flags"; a missing
    // or malformed "files" is told by filesIsObject, as only a bundle's check needs it.
    static std::optional<SealResources> parse(std::string_view text);
};

}  // namespace vintrel::codesign

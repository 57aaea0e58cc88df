#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vintrel::test {

// One member of a hand-made ZIP archive. Data is stored as is; every header field can be set, and
// the local header can be made to disagree with the central one.
struct ZipMember {
    std::string name;
    std::string data;
    std::uint16_t versionMadeBy = 0x0314;  // Unix host, version 2.0
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t externalAttributes = 0100644u << 16;
    std::uint16_t diskStart = 0;
    std::optional<std::uint32_t> compressedSize;    // declared sizes; default: the data's length
    std::optional<std::uint32_t> uncompressedSize;
    std::optional<std::string> localName;
    std::optional<std::uint16_t> localFlags;
    std::optional<std::uint16_t> localMethod;
    std::optional<std::uint32_t> localUncompressedSize;  // default: the central one
    std::optional<std::uint32_t> localOffset;       // central pointer; default: where the header is
    std::string localExtra;                         // the local header's extra field, raw
    std::string centralExtra;                       // the directory entry's extra field, raw

    static ZipMember file(std::string name, std::string data = {});
    static ZipMember directory(std::string name);  // name ends with "/"
    static ZipMember symbolicLink(std::string name, std::string target);
};

// One extra-field record (id, length, data) for ZipMember::localExtra or centralExtra.
std::string zipExtraField(std::uint16_t id, const std::string& data);

// A member flagged with a data descriptor (general-purpose bit 3) gets one after its data, with the
// descriptor's signature; its local header then holds zeros for the CRC and sizes.

// Builds a ZIP archive in memory: local headers and data, the central directory, the end record
// and its comment. The end record's fields can be overridden to make split, ZIP64 or lying archives,
// and the layout bent the ways archivers disagree on: bytes before the first record, local records
// no directory names, a second directory, a ZIP64 locator.
struct ZipArchiveBuilder {
    std::vector<ZipMember> members;
    std::string comment;
    std::string prefix;                       // bytes before the first local record
    std::vector<ZipMember> unlistedMembers;   // local records after the members', not in the directory
    // A second directory, of these members' entries (their local records follow the unlisted ones),
    // written between the first directory and the end record, which still names the first.
    std::vector<ZipMember> secondDirectory;
    bool zip64Locator = false;                // a ZIP64 end record and locator before the end record
    std::optional<std::uint16_t> thisDisk;
    std::optional<std::uint16_t> directoryDisk;
    std::optional<std::uint16_t> entriesOnDisk;
    std::optional<std::uint16_t> totalEntries;
    std::optional<std::uint32_t> directorySize;
    std::optional<std::uint32_t> directoryOffset;

    std::string build() const;
    // Writes the archive to path and returns path.
    std::filesystem::path write(const std::filesystem::path& path) const;
};

}  // namespace vintrel::test

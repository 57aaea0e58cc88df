/*
 * Assembles ZIP archive bytes by hand, so tests can produce both ordinary and deliberately
 * inconsistent archives. ZipMember factories set up stored files, folders and symbolic links.
 * build writes the prefix, then local records for members, unlisted members and the second
 * directory, then central entries, an optional ZIP64 end record with its locator, and the
 * end-of-central-directory record. Optional fields on members and on the builder replace the
 * values otherwise derived from the data, so headers can disagree with each other.
 */
#include "support/ZipArchiveBuilder.h"

#include <array>
#include <fstream>
#include <stdexcept>

namespace vintrel::test {
namespace {

std::uint32_t crc32(const std::string& data) {
    // The reflected CRC-32 table for polynomial 0xEDB88320 used by ZIP, built once on the first
    // call.
    static const auto table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t value = i;
            for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? 0xEDB88320u ^ (value >> 1) : value >> 1;
            entries[i] = value;
        }
        return entries;
    }();
    // The register starts at all ones and is inverted at the end, so an empty string gives 0.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : data) crc = table[(crc ^ static_cast<std::uint8_t>(c)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// ZIP fields are little-endian: 0x0102 is appended as 0x02 then 0x01. Bits above 16 are dropped.
void put16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

}  // namespace

ZipMember ZipMember::file(std::string name, std::string data) {
    ZipMember member;
    member.name = std::move(name);
    member.data = std::move(data);
    return member;
}

ZipMember ZipMember::directory(std::string name) {
    ZipMember member;
    member.name = std::move(name);
    // The high 16 bits carry Unix mode 040755 (a folder, rwxr-xr-x). 0x10 is the MS-DOS directory
    // attribute.
    member.externalAttributes = (040755u << 16) | 0x10;
    return member;
}

ZipMember ZipMember::symbolicLink(std::string name, std::string target) {
    ZipMember member;
    member.name = std::move(name);
    member.data = std::move(target);
    // The high 16 bits carry Unix mode 0120777, which marks a symbolic link. The link target is
    // stored as the member's data.
    member.externalAttributes = 0120777u << 16;
    return member;
}

// An extra-field block is a 2-byte id, a 2-byte length and then the data. A length above 65535
// keeps only its low 16 bits.
std::string zipExtraField(std::uint16_t id, const std::string& data) {
    std::string out;
    put16(out, id);
    put16(out, static_cast<std::uint32_t>(data.size()));
    return out + data;
}

namespace {

// General-purpose flag bit 3 moves the CRC and sizes out of the local header into a descriptor
// that follows the data.
bool hasDescriptor(const ZipMember& member) { return (member.flags & 0x0008) != 0; }

// Appends member's local record (header, name, extra field, data, descriptor) and returns its offset.
std::uint32_t putLocalRecord(std::string& out, const ZipMember& member) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    // localName lets the local header carry a different name from the central entry.
    const auto& name = member.localName ? *member.localName : member.name;
    const bool deferred = hasDescriptor(member);
    const auto size = static_cast<std::uint32_t>(member.data.size());
    put32(out, 0x04034B50);
    // Version needed 2.0. Then come modification time 0 and the date 0x21, the earliest valid
    // MS-DOS date (1 January 1980).
    put16(out, 20);
    put16(out, member.localFlags.value_or(member.flags));
    put16(out, member.localMethod.value_or(member.method));
    put16(out, 0);
    put16(out, 0x21);
    // With a descriptor, the header's CRC and sizes are zero, and the real values are written
    // after the data.
    put32(out, deferred ? 0 : crc32(member.data));
    put32(out, deferred ? 0 : member.compressedSize.value_or(size));
    put32(out, deferred ? 0 : member.localUncompressedSize.value_or(member.uncompressedSize.value_or(size)));
    put16(out, static_cast<std::uint32_t>(name.size()));
    put16(out, static_cast<std::uint32_t>(member.localExtra.size()));
    out += name;
    out += member.localExtra;
    // The data is always written as given, so method and compressedSize change only what the
    // headers claim.
    out += member.data;
    if (deferred) {
        put32(out, 0x08074B50);
        put32(out, crc32(member.data));
        put32(out, member.compressedSize.value_or(size));
        put32(out, member.uncompressedSize.value_or(size));
    }
    return offset;
}

void putCentralEntry(std::string& out, const ZipMember& member, std::uint32_t localOffset) {
    put32(out, 0x02014B50);
    put16(out, member.versionMadeBy);
    put16(out, 20);
    put16(out, member.flags);
    put16(out, member.method);
    put16(out, 0);
    put16(out, 0x21);
    // The central CRC is always computed from the data, even when the local header defers it or
    // overrides its sizes.
    put32(out, crc32(member.data));
    put32(out, member.compressedSize.value_or(static_cast<std::uint32_t>(member.data.size())));
    put32(out, member.uncompressedSize.value_or(static_cast<std::uint32_t>(member.data.size())));
    put16(out, static_cast<std::uint32_t>(member.name.size()));
    put16(out, static_cast<std::uint32_t>(member.centralExtra.size()));
    // File comment length 0, then the member's diskStart, then internal attributes 0.
    put16(out, 0);
    put16(out, member.diskStart);
    put16(out, 0);
    put32(out, member.externalAttributes);
    // An overriding localOffset lets the central entry point somewhere other than the member's
    // real local record.
    put32(out, member.localOffset.value_or(localOffset));
    out += member.name;
    out += member.centralExtra;
}

}  // namespace

std::string ZipArchiveBuilder::build() const {
    std::string out = prefix;
    std::vector<std::uint32_t> offsets;
    for (const auto& member : members) offsets.push_back(putLocalRecord(out, member));
    // Unlisted members get local records but no central entries, so nothing in the directory
    // refers to them.
    for (const auto& member : unlistedMembers) putLocalRecord(out, member);
    std::vector<std::uint32_t> secondOffsets;
    for (const auto& member : secondDirectory) secondOffsets.push_back(putLocalRecord(out, member));

    // The end record's offset, size and count cover only the entries of members. The entries of
    // secondDirectory follow them and are not counted.
    const auto centralOffset = static_cast<std::uint32_t>(out.size());
    for (std::size_t i = 0; i < members.size(); ++i) putCentralEntry(out, members[i], offsets[i]);
    const auto centralSize = static_cast<std::uint32_t>(out.size()) - centralOffset;
    // Above 65535 members the count keeps only its low 16 bits.
    const auto count = static_cast<std::uint16_t>(members.size());
    if (!secondDirectory.empty()) {
        for (std::size_t i = 0; i < secondDirectory.size(); ++i) putCentralEntry(out, secondDirectory[i], secondOffsets[i]);
    }
    // The ZIP64 end record: its size 44 counts the bytes after the size field, both versions are
    // 4.5, and every 64-bit value is written as its low 32 bits followed by a zero high half. The
    // locator then gives the record's offset, on disk 0 of 1 total disk.
    if (zip64Locator) {
        const auto recordOffset = static_cast<std::uint32_t>(out.size());
        put32(out, 0x06064B50);
        put32(out, 44);
        put32(out, 0);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put32(out, count);
        put32(out, 0);
        put32(out, count);
        put32(out, 0);
        put32(out, centralSize);
        put32(out, 0);
        put32(out, centralOffset);
        put32(out, 0);
        put32(out, 0x07064B50);
        put32(out, 0);
        put32(out, recordOffset);
        put32(out, 0);
        put32(out, 1);
    }
    put32(out, 0x06054B50);
    put16(out, thisDisk.value_or(0));
    put16(out, directoryDisk.value_or(0));
    // entriesOnDisk falls back to totalEntries and then to count. With three members and
    // totalEntries set to 5, both fields read 5.
    put16(out, entriesOnDisk.value_or(totalEntries.value_or(count)));
    put16(out, totalEntries.value_or(count));
    put32(out, directorySize.value_or(centralSize));
    put32(out, directoryOffset.value_or(centralOffset));
    put16(out, static_cast<std::uint32_t>(comment.size()));
    out += comment;
    return out;
}

std::filesystem::path ZipArchiveBuilder::write(const std::filesystem::path& path) const {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << build();
    // flush reports any failed write of the built bytes. The path is returned, so the call can be
    // used inline.
    if (!file.flush()) throw std::runtime_error("could not write " + path.string());
    return path;
}

}  // namespace vintrel::test

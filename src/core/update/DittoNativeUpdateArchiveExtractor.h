#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/update/NativeUpdateArchiveExtracting.h"
#include "core/update/NativeUpdateCommandRunning.h"

namespace vintrel {

// Reads an update ZIP's own directory structures and refuses anything ambiguous or unsafe before the
// system archiver (bsdtar) unpacks it into an empty private folder; then walks the result for links
// and special files, requires it to be exactly the approved member list, and returns its one
// top-level application bundle. Nothing is decompressed by the pre-check. The archiver keeps no owner
// and no special bits from the archive, masks its modes with a umask of its own (022) in a
// destination stripped of inherited access control lists, and writes names in a UTF-8 locale of its
// own, so what lands on disk depends on the archive alone; names it would rewrite (any not in
// composed form) or a case-insensitive file system would merge (full case folding) are refused, and
// named, before anything is written. A refusal leaves the destination empty, as it was given.
//
// The archiver finds members in ways the pre-check does not read (streaming through local headers,
// a second directory, ZIP64 locators, extra fields that rename a member or change its type), so the
// pre-check requires the file to be covered exactly by local records, one directory and the end
// record, refuses every extra field not known to be harmless, and extraction checks the tree on disk.
class DittoNativeUpdateArchiveExtractor final : public NativeUpdateArchiveExtracting {
public:
    // One member as approved: its path without a trailing "/", its kind and its declared size.
    struct ApprovedMember {
        std::string path;
        bool isDirectory = false;
        std::uint64_t size = 0;

        friend bool operator==(const ApprovedMember&, const ApprovedMember&) = default;
    };

    // What the pre-check approved: the single top-level bundle and every member, in directory order.
    struct ApprovedArchive {
        std::string bundleName;
        std::vector<ApprovedMember> members;
        std::uint64_t largestFileBytes = 0;
    };

    // Members plus the folders their names imply, each folder counted once.
    static constexpr std::uint32_t maximumEntries = 20000;
    static constexpr std::uint64_t maximumExpandedBytes = 4294967296ULL;
    static constexpr std::uint64_t maximumCentralDirectoryBytes = 67108864;
    static constexpr std::uint64_t minimumArchiveBytes = 22;
    static constexpr std::uint64_t maximumArchiveBytes = 1073741824;
    // The end record (22 bytes) plus the largest comment (65,535 bytes).
    static constexpr std::size_t endRecordSearchBytes = 65557;
    static constexpr std::size_t maximumMemberNameBytes = 1024;
    // Archivers look for the end record only near the end of the file and otherwise read the file
    // as a stream of local headers, so a longer comment is refused.
    static constexpr std::size_t maximumCommentBytes = 1024;
    // Extra fields that cannot change a member's name, type, size or contents: extended time stamps
    // (0x5455), Info-ZIP Unix owner fields (0x5855, 0x7855, 0x7875) and NTFS times (0x000A).
    static constexpr std::uint16_t harmlessExtraFields[] = {0x5455, 0x5855, 0x7855, 0x7875, 0x000A};

    explicit DittoNativeUpdateArchiveExtractor(std::shared_ptr<const NativeUpdateCommandRunning> runner);

    std::filesystem::path extractVerifiedShape(const std::filesystem::path& archive,
                                               const std::filesystem::path& into) const override;

    // The name of the single top-level bundle of the ZIP archive at archive once every structure
    // rule and limit holds. Throws NativeUpdateSecurityError, or SystemError when it cannot be read.
    static std::string preflightZIP(const std::filesystem::path& archive);

    // The pre-check with everything it approved. Throws as preflightZIP.
    static ApprovedArchive approveZIP(const std::filesystem::path& archive);

    // How the tree under destination differs from the approved members (names, kinds and file
    // sizes) and the folders that lead to them: the first difference as plain text naming the item
    // and the rule, nothing when it matches. Every item must be owned by the effective user and
    // group, without set-user-ID, set-group-ID or sticky bit, writable by its owner alone, every
    // folder one its owner may list and enter and every file one its owner may read (judged by mode,
    // so root and an ordinary user answer alike). Walked by folder descriptors, whatever the length
    // of the paths. Throws archiveContainsLinkOrSpecialFile for a link, special file or hard-linked
    // file, and SystemError when an item cannot be read.
    static std::optional<std::string> treeDifference(const std::filesystem::path& destination,
                                                     const ApprovedArchive& approved);

    // The position of the last occurrence of signature (32-bit little-endian) in buffer.
    static std::optional<std::size_t> lastSignature(std::uint32_t signature, std::string_view buffer);

    // The top-level component of a member path once it is relative, plain and without "." or ".."
    // pieces, backslashes, colons or control characters. Throws invalidArchiveMember.
    static std::string validateMemberName(std::string_view name);

    // Little-endian readers; throw invalidUpdateArchive when the value lies outside buffer.
    static std::uint16_t uint16LE(std::string_view buffer, std::size_t at);
    static std::uint32_t uint32LE(std::string_view buffer, std::size_t at);

    // True for a directory, not a link, with no entries and no group or other permission bits.
    // Throws SystemError when it cannot be read.
    static bool emptyPrivateDirectoryExists(const std::filesystem::path& url);

    // The archiver that unpacks a checked archive, started through the launcher that caps the size
    // of every file it writes (RLIMIT_FSIZE) at the largest approved member.
    static constexpr std::string_view archiveTool = "/usr/bin/bsdtar";
    static constexpr std::string_view limitLauncher = "/usr/bin/prlimit";
    // The shell that starts the archiver with a file-creation mask of 022 and a UTF-8 locale, so
    // that modes on disk are the archive's without group and other write bits and names are written
    // as approved, whatever this process's umask and locale are.
    static constexpr std::string_view maskLauncher = "/bin/sh";
    static constexpr std::string_view maskCommand = "umask 022 && LC_ALL=C.UTF-8 && export LC_ALL && exec \"$@\"";

private:
    std::shared_ptr<const NativeUpdateCommandRunning> commandRunner_;
};

}  // namespace vintrel

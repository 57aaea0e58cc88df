#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/update/NativeUpdateArchiveExtracting.h"
#include "core/update/NativeUpdateCommandRunning.h"

namespace vintrel {

// Reads an update ZIP's own directory structures and refuses anything ambiguous or unsafe before the
// system archiver (bsdtar) unpacks it into an empty private folder; then walks the result for links
// and special files and returns its one top-level application bundle. Nothing is decompressed by
// the pre-check.
class DittoNativeUpdateArchiveExtractor final : public NativeUpdateArchiveExtracting {
public:
    static constexpr std::uint32_t maximumEntries = 20000;
    static constexpr std::uint64_t maximumExpandedBytes = 4294967296ULL;
    static constexpr std::uint64_t maximumCentralDirectoryBytes = 67108864;
    static constexpr std::uint64_t minimumArchiveBytes = 22;
    static constexpr std::uint64_t maximumArchiveBytes = 1073741824;
    // The end record (22 bytes) plus the largest comment (65,535 bytes).
    static constexpr std::size_t endRecordSearchBytes = 65557;
    static constexpr std::size_t maximumMemberNameBytes = 1024;

    explicit DittoNativeUpdateArchiveExtractor(std::shared_ptr<const NativeUpdateCommandRunning> runner);

    std::filesystem::path extractVerifiedShape(const std::filesystem::path& archive,
                                               const std::filesystem::path& into) const override;

    // The name of the single top-level bundle of the ZIP archive at archive once every structure
    // rule and limit holds. Throws NativeUpdateSecurityError, or SystemError when it cannot be read.
    static std::string preflightZIP(const std::filesystem::path& archive);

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

    // The archiver that unpacks a checked archive.
    static constexpr std::string_view archiveTool = "/usr/bin/bsdtar";

private:
    std::shared_ptr<const NativeUpdateCommandRunning> commandRunner_;
};

}  // namespace vintrel

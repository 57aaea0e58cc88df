#include "core/update/DittoNativeUpdateArchiveExtractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <memory_resource>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/platform/BundleLayout.h"
#include "core/platform/Error.h"
#include "core/platform/FileDescriptor.h"
#include "core/platform/FolderTree.h"
#include "core/platform/PrivateFiles.h"
#include "core/platform/Unicode.h"
#include "core/platform/Utf8.h"
#include "core/update/NativeUpdateFileTree.h"
#include "core/update/NativeUpdateSecurityError.h"

namespace vintrel {
namespace {

using Code = NativeUpdateSecurityError::Code;

constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr std::size_t kEndRecordBytes = 22;
constexpr std::size_t kCentralHeaderBytes = 46;
constexpr std::size_t kLocalHeaderBytes = 30;
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;
constexpr std::uint16_t kEncryptedFlags = 0x0001 | 0x0040;
constexpr std::uint8_t kUnixHost = 3;
constexpr std::uint8_t kMacHost = 19;
constexpr std::string_view kResourceForkFolder = "__MACOSX";
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::size_t kZip64LocatorBytes = 20;
constexpr std::uint32_t kDataDescriptorSignature = 0x08074B50;
constexpr std::uint16_t kDataDescriptorFlag = 0x0008;
constexpr std::uint32_t kDosDirectoryAttribute = 0x10;

[[noreturn]] void refuse(Code code) { throw NativeUpdateSecurityError(code); }

// The archive, open for reading once; closed on every path, a close error ignored.
class ArchiveFile {
public:
    explicit ArchiveFile(const std::filesystem::path& path)
        : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)) {
        if (fd_ < 0) throw SystemError::fromErrno(errno, "Could not open " + path.string());
    }
    ~ArchiveFile() { ::close(fd_); }
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    std::uint64_t size() const {
        const auto end = ::lseek(fd_, 0, SEEK_END);
        if (end < 0) throw SystemError::fromErrno(errno, "Could not seek in " + path_.string());
        return static_cast<std::uint64_t>(end);
    }

    // Up to count bytes at offset, in memory that is not cleared first (the directory may be 64 MiB);
    // fewer only at the end of the file.
    struct Bytes {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        operator std::string_view() const { return {data.get(), size}; }
    };
    Bytes read(std::uint64_t offset, std::size_t count) const {
        Bytes bytes{std::make_unique_for_overwrite<char[]>(count), 0};
        bytes.size = readInto(bytes.data.get(), offset, count);
        return bytes;
    }

    // Up to count bytes at offset into destination; the number read, fewer only at the end of the file.
    std::size_t readInto(char* destination, std::uint64_t offset, std::size_t count) const {
        std::size_t done = 0;
        while (done < count) {
            const auto got = ::pread(fd_, destination + done, count - done, static_cast<off_t>(offset + done));
            if (got < 0) {
                if (errno == EINTR) continue;
                throw SystemError::fromErrno(errno, "Could not read " + path_.string());
            }
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

private:
    std::filesystem::path path_;
    int fd_;
};

// Reads the local records, which are visited in file order, through one window of the file, so that
// an archive of many small members costs a few reads rather than one or two per member.
class LocalRecordReader {
public:
    LocalRecordReader(const ArchiveFile& file, std::uint64_t end) : file_(file), end_(end) {}

    // The bytes [offset, offset + count) clipped to the end given at construction; valid until the
    // next call.
    std::string_view bytes(std::uint64_t offset, std::size_t count) {
        if (offset >= end_) return {};
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, end_ - offset));
        if (offset < windowOffset_ || offset + count > windowOffset_ + windowLength_) {
            const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(std::max(count, kWindowBytes), end_ - offset));
            if (window_.size() < length) window_.resize(length);
            windowOffset_ = offset;
            windowLength_ = file_.readInto(window_.data(), offset, length);
        }
        const auto start = static_cast<std::size_t>(offset - windowOffset_);
        return std::string_view(window_.data() + start, std::min(count, windowLength_ - std::min(start, windowLength_)));
    }

private:
    static constexpr std::size_t kWindowBytes = 64 * 1024;
    const ArchiveFile& file_;
    std::uint64_t end_;
    std::string window_;
    std::uint64_t windowOffset_ = 0;
    std::size_t windowLength_ = 0;
};

// Little-endian fields of a record whose length was checked against the field's end before: the
// readers' bounds test again for every field of every member.
std::uint16_t field16(std::string_view record, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(record[at]) | (static_cast<std::uint8_t>(record[at + 1]) << 8));
}
std::uint32_t field32(std::string_view record, std::size_t at) {
    return static_cast<std::uint32_t>(field16(record, at)) | (static_cast<std::uint32_t>(field16(record, at + 2)) << 16);
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether a name that is not ASCII holds NUL or a control or format character.
bool hasControlOrFormat(std::string_view text) {
    const auto all = unicode::scalars(text);
    return std::any_of(all.begin(), all.end(), [](char32_t s) { return s == 0 || unicode::isControlOrFormat(s); });
}

// The entries of a directory; a listing failure is a SystemError like every other file-system error.
std::vector<std::filesystem::path> entriesOf(const std::filesystem::path& directory) {
    std::error_code error;
    std::vector<std::filesystem::path> entries;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path());
    }
    if (error) throw SystemError("errno", error.value(), "Could not list " + directory.string() + ": " + error.message());
    return entries;
}

// The name's caseless key (full case folding between canonical decompositions), under which a
// case-insensitive, normalising file system would merge it with another: ASCII needs no step of the
// general path but lower-casing, and an ASCII name without capitals is its own key. A name that
// changes is kept in arena.
std::string_view foldedName(std::string_view name, std::pmr::memory_resource& arena) {
    const auto keep = [&arena](std::string_view folded) {
        auto* copy = static_cast<char*>(arena.allocate(folded.size(), 1));
        std::copy(folded.begin(), folded.end(), copy);
        return std::string_view(copy, folded.size());
    };
    if (!isAscii(name)) return keep(unicode::caselessKey(name));
    const auto isCapital = [](char c) { return c >= 'A' && c <= 'Z'; };
    if (std::none_of(name.begin(), name.end(), isCapital)) return name;
    auto folded = keep(name);
    auto* letters = const_cast<char*>(folded.data());
    std::transform(letters, letters + folded.size(), letters,
                   [&](char c) { return isCapital(c) ? static_cast<char>(c - 'A' + 'a') : c; });
    return folded;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

using Extractor = DittoNativeUpdateArchiveExtractor;

// An extra field is a run of (id, length, data) records that fills it exactly; every id must be one
// that cannot change what the member is.
void checkExtraField(std::string_view extra) {
    for (std::size_t at = 0; at < extra.size();) {
        if (extra.size() - at < 4) refuse(Code::invalidUpdateArchive);
        const auto id = Extractor::uint16LE(extra, at);
        const auto length = Extractor::uint16LE(extra, at + 2);
        if (extra.size() - at - 4 < length) refuse(Code::invalidUpdateArchive);
        const auto& harmless = Extractor::harmlessExtraFields;
        if (std::find(std::begin(harmless), std::end(harmless), id) == std::end(harmless)) {
            refuse(Code::unsupportedUpdateArchive);
        }
        at += 4 + std::size_t{length};
    }
}

// What the directory says of a member, for comparison with its local record.
struct CentralRecord {
    std::uint32_t localOffset;
    std::string_view name;
    std::uint16_t flags;
    std::uint16_t method;
    std::uint32_t crc;
    std::uint32_t compressedSize;
    std::uint32_t uncompressedSize;
};

// A local value agrees when it equals the directory's, or is zero while a data descriptor follows.
bool agrees(std::uint32_t local, std::uint32_t central, bool deferred) {
    return local == central || (deferred && local == 0);
}

// Checks the local record of member against the directory and returns where the record (header,
// name, extra field, data and any data descriptor) ends, which is at or before directoryOffset.
std::uint64_t localRecordEnd(LocalRecordReader& file, std::uint32_t directoryOffset, const CentralRecord& member) {
    const std::uint64_t room = directoryOffset - member.localOffset;
    const std::size_t nameEnd = kLocalHeaderBytes + member.name.size();
    auto local = file.bytes(member.localOffset, nameEnd);
    const bool deferred = (member.flags & kDataDescriptorFlag) != 0;
    if (local.size() < kLocalHeaderBytes || field32(local, 0) != kLocalHeaderSignature ||
        field16(local, 6) != member.flags || field16(local, 8) != member.method || field16(local, 26) != member.name.size()) {
        refuse(Code::invalidUpdateArchive);
    }
    // Readers that stream the file take the local sizes: they must tell the same story.
    if (!agrees(field32(local, 14), member.crc, deferred) || !agrees(field32(local, 18), member.compressedSize, deferred) ||
        !agrees(field32(local, 22), member.uncompressedSize, deferred)) {
        refuse(Code::invalidUpdateArchive);
    }
    const std::size_t extraEnd = nameEnd + field16(local, 28);
    if (extraEnd > room) refuse(Code::invalidUpdateArchive);
    if (local.size() < nameEnd || local.substr(kLocalHeaderBytes, member.name.size()) != member.name) {
        refuse(Code::ambiguousArchiveMember);
    }
    const auto extra = file.bytes(member.localOffset + nameEnd, extraEnd - nameEnd);
    if (extra.size() != extraEnd - nameEnd) refuse(Code::invalidUpdateArchive);
    checkExtraField(extra);

    std::uint64_t recordEnd = member.localOffset + std::uint64_t{extraEnd} + member.compressedSize;
    if (recordEnd > directoryOffset) refuse(Code::invalidUpdateArchive);
    if (deferred) {
        // The descriptor: an optional signature, then the CRC and both sizes as the directory has them.
        const auto descriptor = file.bytes(recordEnd, 16);
        const std::size_t at = descriptor.size() >= 4 && Extractor::uint32LE(descriptor, 0) == kDataDescriptorSignature ? 4 : 0;
        if (descriptor.size() < at + 12 || Extractor::uint32LE(descriptor, at) != member.crc ||
            Extractor::uint32LE(descriptor, at + 4) != member.compressedSize ||
            Extractor::uint32LE(descriptor, at + 8) != member.uncompressedSize) {
            refuse(Code::invalidUpdateArchive);
        }
        recordEnd += at + 12;
    }
    return recordEnd;
}

// The items an archive makes on disk, each under its folded name (its caseless key): every member
// and every folder its name implies. Two items collide when their folded names are equal, unless
// both are one folder of the same spelling: a case-insensitive or normalising file system, and
// bsdtar on any file system, would make them one item. Open addressing
// over a flat array of tags, so that a look-up costs no node chase; a folder is recorded only with
// all the folders above it, so a name whose parent is known costs one look-up however deep it lies.
class ArchiveItems {
public:
    explicit ArchiveItems(std::size_t members) {
        std::size_t slots = 16;
        while (slots < members + members / 2) slots <<= 1;
        slots_.resize(slots);
        items_.reserve(members);
    }

    // Records the member at path (without a trailing "/") whose folded name is folded, and the
    // folders above it; when it collides with an item recorded before, that item's spelling. The
    // views must outlive this set.
    std::optional<std::string_view> add(std::string_view path, std::string_view folded, bool isDirectory) {
        if (auto* known = find(folded)) {
            // Only a folder implied so far may be listed, as a folder of the same spelling.
            if (known->listed || !known->folder || !isDirectory || known->spelling != path) return known->spelling;
            known->listed = true;
            return std::nullopt;
        }
        insert({folded, path, isDirectory, true});
        // The folders above it, deepest first, up to the first one known: that one was recorded with
        // its own. Neither folding step moves, adds or drops a "/", nor reads across one.
        auto fold = folded.size();
        for (auto end = path.rfind('/'); end != std::string_view::npos && end > 0; end = path.rfind('/', end - 1)) {
            fold = folded.rfind('/', fold - 1);
            if (fold == std::string_view::npos || fold == 0) return path;
            const auto folder = path.substr(0, end);
            if (const auto* known = find(folded.substr(0, fold))) {
                if (known->folder && known->spelling == folder) return std::nullopt;
                return known->spelling;
            }
            insert({folded.substr(0, fold), folder, true, false});
        }
        return std::nullopt;
    }

    // Members and implied folders, each once.
    std::size_t count() const { return items_.size(); }

private:
    struct Item {
        std::string_view folded;
        std::string_view spelling;
        bool folder;
        bool listed;  // named by a member, not only implied
    };
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t index = 0;  // 1 + the item's position in items_; 0 for an empty slot
    };

    static std::size_t hashOf(std::string_view name) { return std::hash<std::string_view>{}(name); }

    Item* find(std::string_view folded) {
        const auto hash = hashOf(folded);
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        const std::size_t mask = slots_.size() - 1;
        for (auto at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
            const auto& slot = slots_[at];
            if (slot.index == 0) return nullptr;
            if (slot.tag == tag && items_[slot.index - 1].folded == folded) return &items_[slot.index - 1];
        }
    }

    // Adds an item whose folded name is not in the set yet.
    void insert(const Item& item) {
        // At most two thirds full, so that a probe meets an empty slot soon.
        if ((items_.size() + 1) * 3 > slots_.size() * 2) {
            slots_.assign(slots_.size() * 2, Slot{});
            for (std::size_t i = 0; i < items_.size(); ++i) place(items_[i].folded, static_cast<std::uint32_t>(i + 1));
        }
        items_.push_back(item);
        place(item.folded, static_cast<std::uint32_t>(items_.size()));
    }

    void place(std::string_view folded, std::uint32_t index) {
        const auto hash = hashOf(folded);
        const std::size_t mask = slots_.size() - 1;
        auto at = static_cast<std::size_t>(hash) & mask;
        while (slots_[at].index != 0) at = (at + 1) & mask;
        slots_[at] = {static_cast<std::uint32_t>(hash >> 32), index};
    }

    std::vector<Slot> slots_;
    std::vector<Item> items_;
};

// Text from outside (the archiver's words, names on disk) as one line a person may read: valid
// UTF-8, no control characters, at most 300 bytes, cut between characters.
std::string plainBoundedLine(std::string_view text) {
    constexpr std::size_t kMaximumBytes = 300;
    auto line = decodeUtf8Lossy(text);
    std::erase_if(line, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    if (line.size() > kMaximumBytes) {
        auto cut = kMaximumBytes;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        line.resize(cut);
    }
    return line;
}

// The archiver's own first line about a failed run, as plain bounded text, or its status when it said
// nothing: what the user reads as the cause.
std::string extractionFailureCause(const NativeUpdateCommandResult& result) {
    std::string_view output = result.output;
    std::string line;
    while (!output.empty() && line.empty()) {
        const auto lineEnd = output.find('\n');
        line = trimWhitespaceAndNewlines(output.substr(0, lineEnd));
        output = lineEnd == std::string_view::npos ? std::string_view{} : output.substr(lineEnd + 1);
    }
    line = plainBoundedLine(line);
    if (line.empty())
        return std::string(Extractor::archiveTool) + " ended with status " + std::to_string(result.exitCode);
    return line;
}

// Gives the destination its own mode, 0700 exactly, and nothing it inherited from its parent: a
// set-group-ID bit would pass to every folder the archiver makes in it, with the parent's group, and
// a default access control list would decide the modes of everything made in it in place of the
// archive's (a hardened home's u::rwx,g::---,o::--- makes every file 0600 and so fails its seal).
void makeExactlyPrivate(const std::filesystem::path& destination) {
    const FileDescriptor folder(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) throw SystemError::fromErrno(errno, "Could not set the mode of " + destination.string());
    private_files::removeAccessControlLists(folder.get(), destination);
    if (::fchmod(folder.get(), 0700) != 0) {
        throw SystemError::fromErrno(errno, "Could not set the mode of " + destination.string());
    }
}

}  // namespace

DittoNativeUpdateArchiveExtractor::DittoNativeUpdateArchiveExtractor(
    std::shared_ptr<const NativeUpdateCommandRunning> runner)
    : commandRunner_(std::move(runner)) {}

std::uint16_t DittoNativeUpdateArchiveExtractor::uint16LE(std::string_view buffer, std::size_t at) {
    if (at > buffer.size() || buffer.size() - at < 2) refuse(Code::invalidUpdateArchive);
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(buffer[at]) |
                                      (static_cast<std::uint8_t>(buffer[at + 1]) << 8));
}

std::uint32_t DittoNativeUpdateArchiveExtractor::uint32LE(std::string_view buffer, std::size_t at) {
    if (at > buffer.size() || buffer.size() - at < 4) refuse(Code::invalidUpdateArchive);
    return static_cast<std::uint32_t>(uint16LE(buffer, at)) | (static_cast<std::uint32_t>(uint16LE(buffer, at + 2)) << 16);
}

std::optional<std::size_t> DittoNativeUpdateArchiveExtractor::lastSignature(std::uint32_t signature,
                                                                            std::string_view buffer) {
    if (buffer.size() < 4) return std::nullopt;
    for (std::size_t at = buffer.size() - 4;; --at) {
        if (uint32LE(buffer, at) == signature) return at;
        if (at == 0) return std::nullopt;
    }
}

std::string DittoNativeUpdateArchiveExtractor::validateMemberName(std::string_view name) {
    if (name.empty() || name.front() == '/') refuse(Code::invalidArchiveMember);
    // One pass over the bytes settles an ASCII name: no backslash, colon, C0 control or DEL.
    bool ascii = true;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            ascii = false;
        } else if (byte < 0x20 || byte == 0x7F || c == '\\' || c == ':') {
            refuse(Code::invalidArchiveMember);
        }
    }
    if (!ascii && (!unicode::isValidUtf8(name) || hasControlOrFormat(name))) refuse(Code::invalidArchiveMember);
    std::string_view first;
    for (std::size_t start = 0;;) {
        const auto slash = name.find('/', start);
        const bool last = slash == std::string_view::npos;
        const auto piece = name.substr(start, last ? std::string_view::npos : slash - start);
        if (start == 0) first = piece;
        // The trailing "/" of a directory entry leaves one empty last piece; any other is refused.
        if ((piece.empty() && !(last && start > 0)) || piece == "." || piece == "..") refuse(Code::invalidArchiveMember);
        if (last) break;
        start = slash + 1;
    }
    return std::string(first);
}

std::string DittoNativeUpdateArchiveExtractor::preflightZIP(const std::filesystem::path& archive) {
    return approveZIP(archive).bundleName;
}

DittoNativeUpdateArchiveExtractor::ApprovedArchive DittoNativeUpdateArchiveExtractor::approveZIP(
    const std::filesystem::path& archive) {
    const ArchiveFile file(archive);
    const auto size = file.size();
    if (size < minimumArchiveBytes || size > maximumArchiveBytes) refuse(Code::invalidUpdateArchive);

    const auto tailBytes = static_cast<std::size_t>(std::min<std::uint64_t>(size, endRecordSearchBytes));
    const auto tailOffset = size - tailBytes;
    const auto tailRead = file.read(tailOffset, tailBytes);
    const std::string_view tail = tailRead;
    if (tail.size() != tailBytes) refuse(Code::invalidUpdateArchive);
    const auto end = lastSignature(kEndRecordSignature, tail);
    if (!end || tail.size() - *end < kEndRecordBytes) refuse(Code::invalidUpdateArchive);
    const std::string_view record(tail.data() + *end, kEndRecordBytes);
    const auto commentLength = uint16LE(record, 20);
    if (*end + kEndRecordBytes + commentLength != tail.size()) refuse(Code::invalidUpdateArchive);

    const auto thisDisk = uint16LE(record, 4);
    const auto directoryDisk = uint16LE(record, 6);
    const auto entriesOnDisk = uint16LE(record, 8);
    const auto totalEntries = uint16LE(record, 10);
    const auto directorySize = uint32LE(record, 12);
    const auto directoryOffset = uint32LE(record, 16);
    const auto endRecordOffset = tailOffset + *end;
    if (thisDisk != 0 || directoryDisk != 0 || entriesOnDisk != totalEntries || totalEntries < 1 ||
        totalEntries > 65534 || totalEntries > maximumEntries || directorySize == kZip64Marker ||
        directorySize > maximumCentralDirectoryBytes || directoryOffset == kZip64Marker ||
        std::uint64_t{directoryOffset} + directorySize > endRecordOffset || commentLength > maximumCommentBytes) {
        refuse(Code::unsupportedUpdateArchive);
    }
    // A ZIP64 locator right before the end record sends archivers to a directory of its own.
    if (*end >= kZip64LocatorBytes && uint32LE(tail, *end - kZip64LocatorBytes) == kZip64LocatorSignature) {
        refuse(Code::unsupportedUpdateArchive);
    }
    // The end record follows the directory at once: no room for a second one.
    if (std::uint64_t{directoryOffset} + directorySize != endRecordOffset) refuse(Code::invalidUpdateArchive);

    const auto directoryRead = file.read(directoryOffset, directorySize);
    const std::string_view directory = directoryRead;
    if (directory.size() != directorySize) refuse(Code::invalidUpdateArchive);

    ApprovedArchive approved;
    approved.members.reserve(totalEntries);
    std::set<std::string> topLevelNames;
    // The folded names are views into the directory or into one arena: no allocation of their own.
    std::pmr::monotonic_buffer_resource arena;
    ArchiveItems items(totalEntries);
    std::uint64_t expandedBytes = 0;
    std::optional<std::string_view> uncomposed;
    // Local records lie back to back from the start of the file, in directory order, so no byte
    // of the archive is left for a member the directory does not name.
    std::uint64_t nextLocalRecord = 0;
    LocalRecordReader localRecords(file, directoryOffset);
    std::size_t offset = 0;
    for (std::uint32_t entry = 0; entry < totalEntries; ++entry) {
        if (directory.size() - offset < kCentralHeaderBytes ||
            uint32LE(directory, offset) != kCentralHeaderSignature) {
            refuse(Code::invalidUpdateArchive);
        }
        const std::string_view header(directory.data() + offset, kCentralHeaderBytes);
        const auto madeByHost = static_cast<std::uint8_t>(field16(header, 4) >> 8);
        const auto flags = field16(header, 8);
        const auto method = field16(header, 10);
        const auto crc = field32(header, 16);
        const auto compressedSize = field32(header, 20);
        const auto uncompressedSize = field32(header, 24);
        const auto nameLength = field16(header, 28);
        const auto extraLength = field16(header, 30);
        const auto memberCommentLength = field16(header, 32);
        const auto diskStart = field16(header, 34);
        const auto externalAttributes = field32(header, 38);
        const auto localOffset = field32(header, 42);

        const std::size_t headerEnd = offset + kCentralHeaderBytes + nameLength + extraLength + memberCommentLength;
        if (nameLength < 1 || nameLength > maximumMemberNameBytes || headerEnd > directory.size()) {
            refuse(Code::unsupportedUpdateArchive);
        }
        if (diskStart != 0 || (flags & kEncryptedFlags) != 0 || (method != 0 && method != 8) ||
            compressedSize == kZip64Marker || uncompressedSize == kZip64Marker || localOffset >= directoryOffset) {
            refuse(Code::unsupportedUpdateArchive);
        }
        const std::string_view name(directory.data() + offset + kCentralHeaderBytes, nameLength);
        const auto topLevel = validateMemberName(name);
        if (topLevel != kResourceForkFolder) {
            if (!endsWith(topLevel, BundleLayout::bundleExtension)) refuse(Code::invalidArchiveLayout);
            topLevelNames.insert(topLevel);
        }
        const bool typed = madeByHost == kUnixHost || madeByHost == kMacHost;
        const auto fileType = typed ? (externalAttributes >> 16) & 0xF000 : 0;
        const bool isDirectory = name.back() == '/' || fileType == 0x4000 ||
                                 (!typed && (externalAttributes & kDosDirectoryAttribute) != 0);
        const auto path = isDirectory && name.back() == '/' ? name.substr(0, name.size() - 1) : name;
        // The member and every folder it implies, before anything is written: the archiver would
        // merge colliding folders, or fail half-way when a file and a folder share a name.
        if (const auto earlier = items.add(path, foldedName(path, arena), isDirectory)) {
            throw NativeUpdateSecurityError(Code::duplicateArchiveMember,
                                            plainBoundedLine(*earlier) + " and " + plainBoundedLine(path));
        }
        // The archiver writes a name flagged as UTF-8 in composed form: what it would write is not
        // what was approved. Refused once the whole directory was read, so that two spellings of one
        // name are named as a collision whichever comes first.
        if (!uncomposed && !isAscii(name) && !unicode::isNfc(name)) uncomposed = name;
        if (fileType != 0 && fileType != 0x4000 && fileType != 0x8000) refuse(Code::archiveContainsLinkOrSpecialFile);
        checkExtraField(std::string_view(directory.data() + offset + kCentralHeaderBytes + nameLength, extraLength));
        // A stored member's bytes are its contents: two sizes would let two readers disagree.
        if (method == 0 && compressedSize != uncompressedSize) refuse(Code::invalidUpdateArchive);
        expandedBytes += uncompressedSize;
        if (expandedBytes > maximumExpandedBytes) refuse(Code::expandedArchiveTooLarge);

        if (localOffset != nextLocalRecord) refuse(Code::invalidUpdateArchive);
        nextLocalRecord = localRecordEnd(localRecords, directoryOffset, {localOffset, name, flags, method, crc, compressedSize,
                                                                  uncompressedSize});

        // The archiver makes every folder a name implies: they are entries like the members.
        if (items.count() > maximumEntries) refuse(Code::unsupportedUpdateArchive);
        approved.members.push_back({std::string(path), isDirectory, uncompressedSize});
        if (!isDirectory) approved.largestFileBytes = std::max<std::uint64_t>(approved.largestFileBytes, uncompressedSize);
        offset = headerEnd;
    }
    if (offset != directory.size() || topLevelNames.size() != 1) refuse(Code::invalidArchiveLayout);
    if (nextLocalRecord != directoryOffset) refuse(Code::invalidUpdateArchive);
    if (uncomposed) {
        throw NativeUpdateSecurityError(Code::invalidArchiveMember,
                                        plainBoundedLine(*uncomposed) + " is not in composed Unicode form (NFC)");
    }
    approved.bundleName = *topLevelNames.begin();
    return approved;
}

std::optional<std::string> DittoNativeUpdateArchiveExtractor::treeDifference(const std::filesystem::path& destination,
                                                                             const ApprovedArchive& approved) {
    // Every approved member, and every folder above one, which the archiver makes on its way. A
    // folder's ancestors are visited once: a deeper name stops at the first folder already walked.
    struct Expected {
        bool isDirectory = true;
        std::uint64_t size = 0;
        bool ancestorsWalked = false;
        bool found = false;
    };
    std::unordered_map<std::string_view, Expected> expected;
    expected.reserve(approved.members.size() * 2);
    for (const auto& member : approved.members) {
        if (!expected.emplace(member.path, Expected{member.isDirectory, member.size}).second) {
            return plainBoundedLine(member.path) + " was approved twice";
        }
    }
    for (const auto& member : approved.members) {
        const std::string_view path = member.path;
        for (auto slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
             slash = path.rfind('/', slash - 1)) {
            auto& folder = expected.try_emplace(path.substr(0, slash)).first->second;
            if (!folder.isDirectory) return plainBoundedLine(path) + " was approved below a file";
            if (folder.ancestorsWalked) break;
            folder.ancestorsWalked = true;
        }
    }

    // Each item is judged from its own attributes before anything below it is read, and a folder is
    // entered only when it is the process's own and its owner may list and enter it: root and an
    // ordinary user read the same items and give the same answer. The walk goes by folder
    // descriptors, so no length of the destination's path stops it. A link or special file anywhere
    // ends the walk; otherwise the first difference met is the answer, once the whole tree was seen.
    using folder_tree::ItemKind;
    const auto owner = ::geteuid();
    const auto group = ::getegid();
    std::optional<std::string> difference;
    const auto differs = [&](std::string_view item, const char* rule) {
        if (!difference) difference = plainBoundedLine(item) + rule;
    };
    folder_tree::walk(destination, [&](const folder_tree::Item& item) {
        if (item.kind == ItemKind::linkOrSpecial)
            throw NativeUpdateSecurityError(Code::archiveContainsLinkOrSpecialFile);
        const auto& status = item.status;
        const bool isFolder = S_ISDIR(status.st_mode);
        const auto member = expected.find(item.path);
        if (member == expected.end()) {
            differs(item.path, " was not approved");
        } else if (member->second.isDirectory != isFolder) {
            differs(item.path,
                    isFolder ? " is a folder where a file was approved" : " is a file where a folder was approved");
        } else {
            member->second.found = true;
            if (!isFolder && static_cast<std::uint64_t>(status.st_size) != member->second.size) {
                differs(item.path, " is not of its approved size");
            }
        }
        if (status.st_uid != owner) differs(item.path, " belongs to another user");
        if (status.st_gid != group) differs(item.path, " belongs to another group");
        if ((status.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0) {
            differs(item.path, " has a set-user-ID, set-group-ID or sticky bit");
        }
        if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) differs(item.path, " is writable by others than its owner");
        if (item.kind == ItemKind::closedFolder) differs(item.path, " is a folder its owner may not list and enter");
        if (item.kind == ItemKind::unreadableFile) differs(item.path, " is a file its owner may not read");
        return status.st_uid == owner;
    });
    if (difference) return difference;
    for (const auto& member : approved.members) {
        if (!expected.at(member.path).found) return plainBoundedLine(member.path) + " is missing";
    }
    return std::nullopt;
}

bool DittoNativeUpdateArchiveExtractor::emptyPrivateDirectoryExists(const std::filesystem::path& url) {
    if (!directoryExistsWithoutFollowingSymbolicLink(url)) return false;
    if (!entriesOf(url).empty()) return false;
    struct stat status {};
    if (::lstat(url.c_str(), &status) != 0) {
        throw SystemError::fromErrno(errno, "Could not read the attributes of " + url.string());
    }
    return (status.st_mode & 077) == 0;
}

std::filesystem::path DittoNativeUpdateArchiveExtractor::extractVerifiedShape(const std::filesystem::path& archive,
                                                                             const std::filesystem::path& into) const {
    const auto archivePath = archive.lexically_normal();
    const auto destination = into.lexically_normal();
    auto extension = archivePath.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension != ".zip" || !regularFileExistsWithoutFollowingSymbolicLink(archivePath)) {
        refuse(Code::invalidUpdateArchive);
    }
    if (!emptyPrivateDirectoryExists(destination)) refuse(Code::invalidUpdateArchive);
    makeExactlyPrivate(destination);

    try {
        const auto approved = approveZIP(archivePath);
        // bsdtar keeps members inside the destination by default; -P would lift that guard. It masks
        // every mode with its umask and converts every name flagged as UTF-8 to its locale's
        // encoding, and a shell sets both for it: this process's umask and locale are whatever the
        // user chose and must not decide what lands on disk (under C or POSIX no such name can be
        // written at all).
        const auto result = commandRunner_->run(
            std::filesystem::path(limitLauncher),
            {"--fsize=" + std::to_string(approved.largestFileBytes), "--", std::string(maskLauncher), "-c",
             std::string(maskCommand), "sh", std::string(archiveTool), "-x", "--no-same-owner", "--no-same-permissions",
             "-f", archivePath.string(), "-C", destination.string()});
        if (result.exitCode != 0)
            throw NativeUpdateSecurityError::archiveExtractionFailed(extractionFailureCause(result));

        if (const auto difference = treeDifference(destination, approved)) {
            throw NativeUpdateSecurityError::archiveExtractionFailed(*difference);
        }

        std::vector<std::filesystem::path> bundles;
        for (const auto& item : entriesOf(destination)) {
            if (item.filename() == kResourceForkFolder) continue;
            if (!directoryExistsWithoutFollowingSymbolicLink(item) || item.extension() != BundleLayout::bundleExtension) {
                refuse(Code::invalidArchiveLayout);
            }
            bundles.push_back(item);
        }
        if (bundles.size() != 1 || bundles.front().filename() != approved.bundleName) {
            refuse(Code::invalidArchiveLayout);
        }
        return bundles.front();
    } catch (...) {
        // A refusal leaves the destination as it was given, empty: nothing unapproved outlives it,
        // not even until the caller cleans up. Folders made unreadable are opened up to be removed,
        // and the removal goes by folder descriptors, so no path length leaves anything behind.
        try {
            folder_tree::empty(destination);
        } catch (const Error&) {
            // The refusal is what the caller needs; it removes the destination in any case.
        }
        throw;
    }
}

}  // namespace vintrel

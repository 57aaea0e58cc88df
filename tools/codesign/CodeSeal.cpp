#include "codesign/CodeSeal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <system_error>

#include "codesign/SealResources.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/BoundedJson.h"
#include "core/platform/Crypto.h"
#include "core/platform/FolderTree.h"

namespace vintrel::codesign {
namespace {

// A program's seal descriptor is read into a sorted object (a bundle's seal into SealResources), and
// seals are written from ordered ones, which keep the members in the order the seal's format fixes.
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

template <auto free>
struct OpenSslFree {
    template <typename T>
    void operator()(T* pointer) const {
        free(pointer);
    }
};
using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslFree<X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, OpenSslFree<CMS_ContentInfo_free>>;
using StorePtr = std::unique_ptr<X509_STORE, OpenSslFree<X509_STORE_free>>;
struct CertificateStackFree {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
using CertificateStack = std::unique_ptr<STACK_OF(X509), CertificateStackFree>;

constexpr char kProgramTrailer[] = "~Vintrel code seal appended~\n";
constexpr std::size_t kProgramTrailerBytes = sizeof(kProgramTrailer) - 1;
constexpr std::size_t kMaximumSealBytes = 64 * 1024 * 1024;
constexpr std::size_t kHashChunk = 1024 * 1024;
constexpr std::string_view kSealFolder = "Contents/_CodeSignature";
constexpr std::string_view kResourcesFile = "Contents/_CodeSignature/CodeResources";
constexpr std::string_view kSignatureFile = "Contents/_CodeSignature/CodeSignature";
constexpr std::string_view kStapleFile = "Contents/CodeResources";
constexpr std::string_view kDeveloperPrefix = "Developer ID Application:";

[[noreturn]] void fail(const std::string& reason) {
    throw SealFailure(reason);
}

// The file descriptor of a file opened for reading without following a final symbolic link.
class ReadableFile {
public:
    explicit ReadableFile(const std::filesystem::path& path) : ReadableFile(AT_FDCWD, path.c_str(), path, {}) {}

    // Opens name in the folder open as folderFd, whose path is folder; failures name folder / name.
    // Opening relative to the folder spares the kernel a walk of the whole path for every file.
    ReadableFile(int folderFd, const char* name, const std::filesystem::path& folder, std::string_view shownName)
        : folder_(folder),
          name_(shownName),
          fd_(::openat(folderFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)) {
        if (fd_ < 0) fail("cannot open " + shown() + ": " + std::strerror(errno));
        if (::fstat(fd_, &status_) != 0 || !S_ISREG(status_.st_mode)) {
            ::close(fd_);
            fail(shown() + " is not a regular file");
        }
    }
    // Reads the regular file a walk opened as fd, with its status; the walk keeps and closes fd.
    ReadableFile(int fd, const struct stat& status, const std::filesystem::path& folder, std::string_view shownName)
        : folder_(folder), name_(shownName), fd_(fd), status_(status), owned_(false) {}
    ~ReadableFile() {
        if (owned_) ::close(fd_);
    }
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;

    std::uint64_t size() const { return static_cast<std::uint64_t>(status_.st_size); }
    // The open file's status, read when it was opened.
    const struct stat& status() const { return status_; }

    std::string read(std::uint64_t offset, std::size_t count) const {
        std::string bytes(count, '\0');
        readInto(bytes.data(), offset, count);
        return bytes;
    }

    // Hashes the first `length` bytes through buffer, reused for every piece (and by a walk from file
    // to file): a fresh megabyte per piece or per file costs more than hashing a small file. True
    // when those bytes end with a program seal's trailer, read with the rest, not again.
    bool hash(crypto::Sha256& hasher, std::uint64_t length, std::span<char> buffer) const {
        std::size_t lastPiece = 0;
        for (std::uint64_t offset = 0; offset < length;) {
            lastPiece = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - offset));
            readInto(buffer.data(), offset, lastPiece);
            hasher.update(std::string_view(buffer.data(), lastPiece));
            offset += lastPiece;
        }
        if (length < kProgramTrailerBytes) return false;
        if (lastPiece >= kProgramTrailerBytes) {
            return std::string_view(buffer.data() + lastPiece - kProgramTrailerBytes, kProgramTrailerBytes) ==
                   std::string_view(kProgramTrailer, kProgramTrailerBytes);
        }
        return read(length - kProgramTrailerBytes, kProgramTrailerBytes) == kProgramTrailer;
    }

private:
    void readInto(char* destination, std::uint64_t offset, std::size_t count) const {
        std::size_t done = 0;
        while (done < count) {
            const auto got = ::pread(fd_, destination + done, count - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) fail("cannot read " + shown());
            done += static_cast<std::size_t>(got);
        }
    }

    std::string shown() const { return name_.empty() ? folder_.string() : (folder_ / name_).string(); }

    const std::filesystem::path& folder_;
    std::string_view name_;
    int fd_;
    struct stat status_ {};
    bool owned_ = true;
};

std::string readWhole(const std::filesystem::path& path) {
    const ReadableFile file(path);
    if (file.size() > kMaximumSealBytes) fail(path.string() + " is too large");
    return file.read(0, static_cast<std::size_t>(file.size()));
}

std::string sha256Hex(std::string_view bytes) {
    return crypto::hexLower(crypto::sha256(bytes));
}

// Replaces a sealed file or seal durably with mode; a failure names the file and the system's cause.
void writeSealed(const std::filesystem::path& path, const std::string& bytes, mode_t mode) {
    try {
        atomic_file::write(path, bytes, mode);
    } catch (const SystemError& failure) {
        fail("cannot write " + path.string() + ": " + failure.localizedDescription());
    }
}

// Makes the seal folder with its mode whatever the umask, flushed into the bundle so that the seal
// written into it cannot be lost with the folder on a power cut; one left by an earlier seal is
// given the same mode.
void makeSealFolder(const std::filesystem::path& folder) {
    try {
        atomic_file::createDirectories(folder, 0755);
    } catch (const SystemError& failure) {
        fail("cannot create " + folder.string() + ": " + failure.localizedDescription());
    }
    if (::chmod(folder.c_str(), 0755) != 0) {
        fail("cannot set the mode of " + folder.string() + ": " + std::strerror(errno));
    }
}

X509Ptr certificateFromPem(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    X509Ptr certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!certificate) fail("unreadable certificate");
    return certificate;
}

KeyPtr keyFromPem(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) fail("unreadable private key");
    return key;
}

std::string nameEntry(X509* certificate, int nid) {
    X509_NAME* name = X509_get_subject_name(certificate);
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) return {};
    unsigned char* text = nullptr;
    const int length = ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    if (length < 0) return {};
    std::string result(reinterpret_cast<char*>(text), static_cast<std::size_t>(length));
    OPENSSL_free(text);
    return result;
}

bool hasExtendedKeyUsage(X509* certificate, std::uint32_t usage) {
    return (X509_get_extension_flags(certificate) & EXFLAG_XKUSAGE) != 0 &&
           (X509_get_extended_key_usage(certificate) & usage) != 0;
}

std::string cmsSign(const std::string& content, const SigningIdentity& signer, bool detached) {
    const auto certificate = certificateFromPem(readWhole(signer.certificate));
    const auto key = keyFromPem(readWhole(signer.key));
    CertificateStack chain(sk_X509_new_null());
    for (const auto& extra : signer.chain) sk_X509_push(chain.get(), certificateFromPem(readWhole(extra)).release());
    BioPtr input(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    const unsigned flags = CMS_BINARY | (detached ? CMS_DETACHED : 0u);
    CmsPtr cms(CMS_sign(certificate.get(), key.get(), chain.get(), input.get(), flags));
    if (!cms) fail("signing failed");
    BioPtr output(BIO_new(BIO_s_mem()));
    if (i2d_CMS_bio(output.get(), cms.get()) != 1) fail("signing failed");
    char* data = nullptr;
    const long length = BIO_get_mem_data(output.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// A CMS signature whose content matched it: its signer, the common names of the signer's chain and
// its enclosed content (empty for a detached signature).
struct CheckedSignature {
    X509Ptr signer;
    std::vector<std::string> authorities;
    std::string content;
    bool anchored = false;
};

// The common names of the signer's chain as far as the carried certificates continue it: each next
// one is the issuer of the one before and its key made that one's signature. A carried certificate
// outside the chain is not an authority of the signature, whatever its name says.
std::vector<std::string> signerChainNames(X509* signer, STACK_OF(X509) * carried) {
    constexpr int kMaximumChainLength = 8;
    std::vector<std::string> names{nameEntry(signer, NID_commonName)};
    X509* current = signer;
    while (names.size() < kMaximumChainLength && X509_check_issued(current, current) != X509_V_OK) {
        X509* issuer = nullptr;
        for (int i = 0; carried && i < sk_X509_num(carried); ++i) {
            X509* candidate = sk_X509_value(carried, i);
            if (X509_cmp(candidate, current) != 0 && X509_check_issued(candidate, current) == X509_V_OK &&
                X509_verify(current, X509_get0_pubkey(candidate)) == 1) {
                issuer = candidate;
                break;
            }
        }
        if (!issuer) break;
        names.push_back(nameEntry(issuer, NID_commonName));
        current = issuer;
    }
    return names;
}

// Verifies a CMS signature (detached over content when given). With anchorPem the signer's chain
// must end at that anchor; without it only the signature over the content is checked.
CheckedSignature checkSignature(const std::string& der, const std::string* detachedContent,
                                const std::string* anchorPem) {
    BioPtr input(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
    CmsPtr cms(d2i_CMS_bio(input.get(), nullptr));
    if (!cms) fail("the signature is malformed");
    if ((CMS_is_detached(cms.get()) == 1) != (detachedContent != nullptr)) fail("the signature has the wrong form");

    StorePtr store(X509_STORE_new());
    unsigned flags = CMS_BINARY;
    if (anchorPem) {
        X509_STORE_add_cert(store.get(), certificateFromPem(*anchorPem).get());
        // A release stays valid after its signing certificate expires, as the signature was made
        // while it was valid; the chain itself must still lead to the anchor.
        X509_STORE_set_flags(store.get(), X509_V_FLAG_NO_CHECK_TIME);
        X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
    } else {
        flags |= CMS_NO_SIGNER_CERT_VERIFY;
    }
    BioPtr content;
    if (detachedContent) {
        content.reset(BIO_new_mem_buf(detachedContent->data(), static_cast<int>(detachedContent->size())));
    }
    // Detached content is the caller's already; copying it out again would cost a growing buffer
    // the size of the seal, so only an enclosed content is written out.
    BioPtr output(detachedContent ? nullptr : BIO_new(BIO_s_mem()));
    if (CMS_verify(cms.get(), nullptr, store.get(), content.get(), output.get(), flags) != 1) {
        fail(anchorPem ? "the signature does not verify to the release anchor" : "the signature does not match");
    }
    STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
    if (!signers || sk_X509_num(signers) != 1) {
        sk_X509_free(signers);
        fail("the signature must have exactly one signer");
    }
    CheckedSignature checked;
    X509* signer = sk_X509_value(signers, 0);
    X509_up_ref(signer);
    checked.signer.reset(signer);
    sk_X509_free(signers);
    CertificateStack carried(CMS_get1_certs(cms.get()));
    checked.authorities = signerChainNames(signer, carried.get());
    if (anchorPem) {
        checked.anchored = true;
        checked.authorities.push_back(nameEntry(certificateFromPem(*anchorPem).get(), NID_commonName));
    }
    if (output) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(output.get(), &data);
        checked.content.assign(data, static_cast<std::size_t>(length));
    }
    return checked;
}

// One item of a bundle as the seal records it; sealedProgram notes a file ending in a program seal.
struct BundleItem {
    bool directory = false;
    std::uint64_t mode = 0;
    crypto::Sha256Digest sha256{};  // a file's contents
    bool sealedProgram = false;
};

// The items by relative path, sorted by path: the order the seal lists them in.
using BundleItems = std::vector<std::pair<std::string, BundleItem>>;

[[noreturn]] void failItem(const char* what, std::string_view relative) {
    fail(what + std::string(relative));
}

// Hands every item of a bundle except the seal's own files and the staple to a visitor with its
// path inside the bundle, depth first, each file read once. The walk is the one the extraction's
// tree check and the release verifier's link check make (folder descriptors, every item judged by
// its mode), so a folder its owner may not list and enter or a file its owner may not read is
// refused alike for root, who could read it, and an ordinary user; the hasher and its buffer are
// reused from file to file, so what an item costs does not grow with the items before it.
class BundleWalk {
public:
    using Visitor = std::function<void(std::string_view relative, const BundleItem& item)>;

    explicit BundleWalk(Visitor visit)
        : visit_(std::move(visit)), buffer_(std::make_unique_for_overwrite<char[]>(kHashChunk)) {}

    void walk(const std::filesystem::path& bundle) {
        try {
            folder_tree::walk(
                bundle, [this, &bundle](const folder_tree::Item& item) { return this->item(item, bundle); }, true);
        } catch (const folder_tree::ListingFailure& failure) {
            fail("cannot list the bundle: " + std::error_code(failure.code(), std::system_category()).message());
        } catch (const SystemError& failure) {
            fail(failure.localizedDescription());
        }
    }

private:
    bool item(const folder_tree::Item& item, const std::filesystem::path& bundle) {
        using folder_tree::ItemKind;
        const std::string_view relative = item.path;
        const auto mode = item.status.st_mode;
        switch (item.kind) {
            case ItemKind::linkOrSpecial:
                if (S_ISLNK(mode)) failItem("symbolic link in the bundle: ", relative);
                if (!S_ISREG(mode)) failItem("special file in the bundle: ", relative);
                failItem("hard-linked file in the bundle: ", relative);
            case ItemKind::closedFolder:
                failItem("folder its owner may not list and enter in the bundle: ", relative);
            case ItemKind::unreadableFile:
                failItem("file its owner may not read in the bundle: ", relative);
            case ItemKind::folder:
                if (relative != kSealFolder) visit_(relative, BundleItem{true, mode & 07777u, {}, false});
                return true;
            case ItemKind::file:
                break;
        }
        if (relative == kResourcesFile || relative == kSignatureFile || relative == kStapleFile) return false;
        BundleItem file{false, mode & 07777u, {}, false};
        hasher_.restart();
        if (item.file >= 0) {
            const ReadableFile opened(item.file, item.status, bundle, item.path);
            file.sealedProgram = opened.hash(hasher_, opened.size(), {buffer_.get(), kHashChunk});
        } else {
            const ReadableFile opened(item.folder, item.name, bundle, item.path);
            file.sealedProgram = opened.hash(hasher_, opened.size(), {buffer_.get(), kHashChunk});
        }
        file.sha256 = hasher_.finish();
        visit_(relative, file);
        return false;
    }

    Visitor visit_;
    crypto::Sha256 hasher_;
    std::unique_ptr<char[]> buffer_;
};

// Every item of the bundle except the seal's own files and the staple, each file read once.
BundleItems bundleItems(const std::filesystem::path& bundle) {
    BundleItems items;
    BundleWalk([&items](std::string_view relative, const BundleItem& item) {
        items.emplace_back(relative, item);
    }).walk(bundle);
    std::sort(items.begin(), items.end(), [](const auto& left, const auto& right) { return left.first < right.first; });
    return items;
}

// The seal's "files" member, written in path order with each item's members in their fixed order.
// Entries are appended to the ordered object directly: its keyed insertion searches linearly.
OrderedJson sealedFiles(const BundleItems& items) {
    OrderedJson files = OrderedJson::object();
    auto& entries = files.get_ref<OrderedJson::object_t&>();
    entries.reserve(items.size());
    for (const auto& [path, item] : items) {
        OrderedJson entry =
            item.directory
                ? OrderedJson{{"type", "directory"}, {"mode", item.mode}}
                : OrderedJson{{"type", "file"}, {"mode", item.mode}, {"sha256", crypto::hexLower(item.sha256)}};
        entries.emplace_back(path, std::move(entry));
    }
    return files;
}

// The recorded items (sorted by path) against the present ones as a walk finds them, each looked up
// once near the one before it (a folder's items lie together in the seal): the first difference is
// the first recorded item missing or modified, else the first present item not recorded.
class SealComparison {
public:
    explicit SealComparison(const SealResources::Files& recorded) : recorded_(recorded), seen_(recorded.size()) {}

    void present(std::string_view path, const BundleItem& item) {
        const auto index = lowerBoundNear(path);
        if (index == recorded_.size() || recorded_[index].first != path) {
            if (!firstAdded_ || path < *firstAdded_) firstAdded_ = std::string(path);
            return;
        }
        hint_ = index;
        std::array<char, 2 * crypto::Sha256Digest{}.size()> text{};
        if (!item.directory) crypto::hexLowerInto(item.sha256.data(), item.sha256.size(), text.data());
        const std::string_view sha256 =
            item.directory ? std::string_view() : std::string_view(text.data(), text.size());
        seen_[index] =
            recorded_[index].second.describes(item.directory, item.mode, sha256) ? Seen::same : Seen::modified;
    }

    // Empty when the present items are exactly the recorded ones.
    std::string firstDifference() const {
        for (std::size_t index = 0; index < recorded_.size(); ++index) {
            if (seen_[index] == Seen::no) return "sealed item missing: " + recorded_[index].first;
            if (seen_[index] == Seen::modified) return "sealed item modified: " + recorded_[index].first;
        }
        if (firstAdded_) return "item added to the sealed bundle: " + *firstAdded_;
        return {};
    }

private:
    enum class Seen : std::uint8_t { no, same, modified };

    // The first recorded index whose path is not below path, searched outward from the last one
    // found in steps that double, then by halves: a few comparisons for a neighbour.
    std::size_t lowerBoundNear(std::string_view path) const {
        const auto below = [this, path](std::size_t index) { return std::string_view(recorded_[index].first) < path; };
        const auto size = recorded_.size();
        std::size_t low = 0;
        std::size_t high = size;
        if (hint_ < size && below(hint_)) {
            low = hint_ + 1;
            for (std::size_t step = 1;; step *= 2) {
                const auto probe = low + step - 1;
                if (probe >= size) break;
                if (!below(probe)) {
                    high = probe + 1;
                    break;
                }
                low = probe + 1;
            }
        } else {
            high = std::min(hint_, size);
            for (std::size_t step = 1; high > 0; step *= 2) {
                const auto probe = high > step ? high - step : 0;
                if (below(probe)) {
                    low = probe + 1;
                    break;
                }
                high = probe;
            }
        }
        while (low < high) {
            const auto middle = low + (high - low) / 2;
            if (below(middle)) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        return low;
    }

    const SealResources::Files& recorded_;
    std::vector<Seen> seen_;
    std::size_t hint_ = 0;
    std::optional<std::string> firstAdded_;
};

bool isDirectory(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) fail("cannot read " + path.string() + ": " + std::strerror(errno));
    if (S_ISLNK(status.st_mode)) fail(path.string() + " is a symbolic link");
    return S_ISDIR(status.st_mode);
}

bool hasProgramTrailer(const std::filesystem::path& path) {
    const ReadableFile file(path);
    return file.size() >= kProgramTrailerBytes &&
           file.read(file.size() - kProgramTrailerBytes, kProgramTrailerBytes) == kProgramTrailer;
}

struct SealParts {
    std::string signature;
    std::string resources;         // bundle: CodeResources
    std::uint64_t bodyLength = 0;  // program: bytes before the signature
};

SealParts readBundleSeal(const std::filesystem::path& bundle) {
    SealParts parts;
    struct stat status {};
    if (::lstat((bundle / kResourcesFile).c_str(), &status) != 0 ||
        ::lstat((bundle / kSignatureFile).c_str(), &status) != 0) {
        fail("code object is not signed at all");
    }
    parts.resources = readWhole(bundle / kResourcesFile);
    parts.signature = readWhole(bundle / kSignatureFile);
    return parts;
}

SealParts readProgramSeal(const ReadableFile& file) {
    constexpr std::size_t kLengthBytes = 4;
    if (file.size() < kProgramTrailerBytes + kLengthBytes ||
        file.read(file.size() - kProgramTrailerBytes, kProgramTrailerBytes) != kProgramTrailer) {
        fail("code object is not signed at all");
    }
    const auto lengthBytes = file.read(file.size() - kProgramTrailerBytes - kLengthBytes, kLengthBytes);
    std::uint32_t length = 0;
    for (const char c : lengthBytes) length = (length << 8) | static_cast<std::uint8_t>(c);
    if (length == 0 || length > kMaximumSealBytes || length > file.size() - kProgramTrailerBytes - kLengthBytes) {
        fail("the appended seal is malformed");
    }
    SealParts parts;
    parts.bodyLength = file.size() - kProgramTrailerBytes - kLengthBytes - length;
    parts.signature = file.read(parts.bodyLength, length);
    return parts;
}

Json parseJson(const std::string& text) {
    auto value = bounded_json::parse<Json>(text);
    if (value.is_discarded() || !value.is_object() || !value.contains("identifier") ||
        !value["identifier"].is_string() || !value.contains("flags") || !value["flags"].is_number_unsigned()) {
        fail("the seal's contents are malformed");
    }
    return value;
}

// A bundle's seal; fails as malformed where parseJson would.
SealResources parseBundleSeal(const std::string& text) {
    auto seal = SealResources::parse(text);
    if (!seal) fail("the seal's contents are malformed");
    return std::move(*seal);
}

SealDescription describeChecked(const CheckedSignature& checked, std::string identifier, std::uint64_t flags,
                                std::string format, std::size_t items) {
    SealDescription description;
    description.format = std::move(format);
    description.identifier = std::move(identifier);
    description.flags = flags;
    description.authorities = checked.authorities;
    description.teamIdentifier = nameEntry(checked.signer.get(), NID_organizationalUnitName);
    description.sealedItems = items;
    return description;
}

// Checks the seal at path; anchorPem as in checkSignature. Compares a bundle's items when checkItems,
// and then lists in sealedPrograms, when given, the bundle's files that carry a program seal.
SealDescription checkSeal(const std::filesystem::path& path, const std::string* anchorPem, bool checkItems,
                          CheckedSignature* signature = nullptr, std::vector<std::string>* sealedPrograms = nullptr) {
    CheckedSignature checked;
    SealDescription description;
    if (isDirectory(path)) {
        const auto parts = readBundleSeal(path);
        checked = checkSignature(parts.signature, &parts.resources, anchorPem);
        auto sealed = parseBundleSeal(parts.resources);
        if (!sealed.filesIsObject) fail("the seal's contents are malformed");
        if (checkItems) {
            SealComparison comparison(sealed.files);
            std::vector<std::string> programs;
            BundleWalk([&](std::string_view relative, const BundleItem& item) {
                comparison.present(relative, item);
                if (item.sealedProgram) programs.emplace_back(relative);
            }).walk(path);
            const auto difference = comparison.firstDifference();
            if (!difference.empty()) fail(difference);
            // In path order, as the deep check reports the first nested failure.
            std::sort(programs.begin(), programs.end());
            if (sealedPrograms) *sealedPrograms = std::move(programs);
        }
        description =
            describeChecked(checked, std::move(sealed.identifier), sealed.flags, "app bundle", sealed.files.size());
    } else {
        const ReadableFile file(path);
        const auto parts = readProgramSeal(file);
        checked = checkSignature(parts.signature, nullptr, anchorPem);
        const auto sealed = parseJson(checked.content);
        crypto::Sha256 hasher;
        const auto buffer = std::make_unique_for_overwrite<char[]>(kHashChunk);
        file.hash(hasher, parts.bodyLength, {buffer.get(), kHashChunk});
        if (!sealed.contains("sha256") || sealed["sha256"] != crypto::hexLower(hasher.finish())) {
            fail("the program was modified after sealing");
        }
        description = describeChecked(checked, sealed["identifier"].get<std::string>(),
                                      sealed["flags"].get<std::uint64_t>(), "program", 1);
    }
    if (anchorPem && !hasExtendedKeyUsage(checked.signer.get(), XKU_CODE_SIGN)) {
        fail("the signer's certificate is not for code signing");
    }
    if (signature) *signature = std::move(checked);
    return description;
}

std::string stapleContent(const std::filesystem::path& bundle) {
    const auto parts = readBundleSeal(bundle);
    const auto sealed = parseBundleSeal(parts.resources);
    return "vintrel-staple-1\nidentifier=" + sealed.identifier + "\nseal=" + sha256Hex(parts.resources) +
           "\nsignature=" + sha256Hex(parts.signature) + "\n";
}

}  // namespace

void sealBundle(const std::filesystem::path& bundle, const std::string& identifier, std::uint64_t flags,
                const SigningIdentity& signer) {
    if (!isDirectory(bundle)) fail(bundle.string() + " is not a bundle folder");
    makeSealFolder(bundle / kSealFolder);
    const OrderedJson resources{
        {"identifier", identifier}, {"flags", flags}, {"files", sealedFiles(bundleItems(bundle))}};
    const auto text = resources.dump(2) + "\n";
    writeSealed(bundle / kResourcesFile, text, 0644);
    writeSealed(bundle / kSignatureFile, cmsSign(text, signer, true), 0644);
}

void sealProgram(const std::filesystem::path& program, const std::string& identifier, std::uint64_t flags,
                 const SigningIdentity& signer) {
    struct stat status {};
    if (::lstat(program.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        fail(program.string() + " is not a program");
    std::string body;
    {
        const ReadableFile file(program);
        std::uint64_t bodyLength = file.size();
        if (hasProgramTrailer(program)) bodyLength = readProgramSeal(file).bodyLength;
        body = file.read(0, static_cast<std::size_t>(bodyLength));
    }
    const OrderedJson descriptor{{"identifier", identifier}, {"flags", flags}, {"sha256", sha256Hex(body)}};
    const auto signature = cmsSign(descriptor.dump(), signer, false);
    std::string sealed = body + signature;
    const auto length = static_cast<std::uint32_t>(signature.size());
    for (int shift = 24; shift >= 0; shift -= 8) sealed.push_back(static_cast<char>((length >> shift) & 0xFF));
    sealed += kProgramTrailer;
    writeSealed(program, sealed, status.st_mode & 07777);
}

void stapleBundle(const std::filesystem::path& bundle, const SigningIdentity& notary) {
    writeSealed(bundle / kStapleFile, cmsSign(stapleContent(bundle), notary, false), 0644);
}

SealVerifier::SealVerifier(std::string anchorPem) : anchorPem_(std::move(anchorPem)) {}

SealDescription SealVerifier::verify(const std::filesystem::path& path, bool deep,
                                     const CodeRequirement* requirement) const {
    if (anchorPem_.empty()) fail("no release anchor is configured in this tool");
    CheckedSignature signature;
    // The bundle's walk already read every file; it names the sealed programs for the deep check.
    std::vector<std::string> sealedPrograms;
    auto description = checkSeal(path, &anchorPem_, true, &signature, &sealedPrograms);
    if (deep) {
        for (const auto& relative : sealedPrograms) {
            try {
                checkSeal(path / relative, &anchorPem_, true);
            } catch (const SealFailure& failure) {
                fail("nested code " + relative + ": " + failure.what());
            }
        }
    }
    if (requirement) {
        const SealFacts facts{description.identifier, signature.anchored,
                              nameEntry(signature.signer.get(), NID_organizationalUnitName)};
        if (!requirement->isSatisfiedBy(facts)) fail("does not satisfy the requirement");
    }
    return description;
}

SealDescription SealVerifier::describe(const std::filesystem::path& path) const {
    return checkSeal(path, nullptr, false);
}

void SealVerifier::validateStaple(const std::filesystem::path& bundle) const {
    if (anchorPem_.empty()) fail("no release anchor is configured in this tool");
    if (!isDirectory(bundle)) fail("only a bundle carries a staple");
    struct stat status {};
    if (::lstat((bundle / kStapleFile).c_str(), &status) != 0) fail("does not have a ticket stapled to it");
    const auto checked = checkSignature(readWhole(bundle / kStapleFile), nullptr, &anchorPem_);
    if (!hasExtendedKeyUsage(checked.signer.get(), XKU_TIMESTAMP)) fail("the staple is not signed by the notary");
    if (checked.content != stapleContent(bundle)) fail("the staple does not match the seal");
}

void SealVerifier::assess(const std::filesystem::path& bundle) const {
    if (!isDirectory(bundle)) fail("only a bundle can be assessed");
    const auto description = verify(bundle, true, nullptr);
    if (description.authorities.empty() ||
        description.authorities.front().compare(0, kDeveloperPrefix.size(), kDeveloperPrefix) != 0 ||
        description.teamIdentifier.empty()) {
        fail("not signed by a Developer ID Application certificate");
    }
    if ((description.flags & kHardenedRuntimeFlag) == 0) fail("not sealed with the hardened runtime");
    validateStaple(bundle);
}

}  // namespace vintrel::codesign

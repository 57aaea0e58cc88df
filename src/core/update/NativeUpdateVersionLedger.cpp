/*
 * Keeps the installed-version floor: an append-only ledger file authenticated against an anchor
 * held in a separate store, with a lock file serializing access. Each public method checks its
 * inputs, takes the lock, reloads and verifies the whole ledger through loadState (which also cuts
 * a torn tail and rolls the anchor forward), and works only from that fresh state. authorize
 * decides whether a version and digest may be installed and records the sequence it saw;
 * recordInstalled checks the decision again against the current ledger and appends one line only
 * if that sequence still matches. An append writes its line durably before the anchor is saved.
 */
#include "core/update/NativeUpdateVersionLedger.h"

#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/platform/AtomicFile.h"
#include "core/platform/Base64.h"
#include "core/platform/Crypto.h"
#include "core/platform/Error.h"
#include "core/platform/ExclusiveFileLock.h"
#include "core/platform/PrivateFiles.h"
#include "core/platform/SecureRandom.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "core/update/NativeUpdateLedgerEntry.h"
#include "core/update/NativeUpdateLedgerError.h"
#include "core/update/SemanticVersion.h"

namespace vintrel {

namespace {

using Code = NativeUpdateLedgerError::Code;
namespace fs = std::filesystem;

// One cap for both reading and appending, 8 MiB, so an append never produces a file that loading
// would refuse.
constexpr std::uint64_t kMaximumLedgerBytes = 8 * 1024 * 1024;
constexpr std::size_t kAuthenticationKeyBytes = 32;

[[noreturn]] void fail(Code code) { throw NativeUpdateLedgerError(code); }

// A bare file name has no parent, so its directory is taken to be the current one.
fs::path directoryOf(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

bool pathExists(const fs::path& path) {
    std::error_code error;
    // symlink_status does not follow links, so a symbolic link counts as existing in its own
    // right; a missing path gives false and any other inspection error throws SystemError.
    const auto status = fs::symlink_status(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        throw SystemError("errno", error.value(), "Could not inspect " + path.string() + ": " + error.message());
    }
    return fs::exists(status);
}

// The ledger as loaded and verified: the anchor that vouches for the entries, and its key.
struct LedgerState {
    NativeUpdateLedgerAnchor anchor;
    Bytes key;
    std::vector<NativeUpdateLedgerEntry> entries;
};

// The sequence is the entry count; highest keeps the spelling of the first entry carrying the
// highest version, while current is the last entry, which after a rollback is lower than highest.
NativeUpdateVersionFloorStatus statusOf(const LedgerState& state) {
    NativeUpdateVersionFloorStatus status;
    status.sequence = static_cast<std::int64_t>(state.entries.size());
    std::optional<SemanticVersion> highest;
    for (const auto& entry : state.entries) {
        // Verified entries always carry a semantic version.
        auto version = SemanticVersion::parse(entry.version);
        if (!highest || *highest < *version) {
            highest = std::move(version);
            status.highestInstalledVersion = entry.version;
        }
        // Every digest is collected, the baseline's zero digest included, so authorize can refuse
        // a replayed artifact.
        status.installedArtifactSHA256s.insert(entry.artifactSHA256);
        if (entry.rollbackNonce) status.consumedRollbackNonces.insert(*entry.rollbackNonce);
    }
    if (!state.entries.empty()) {
        status.currentVersion = state.entries.back().version;
        status.currentArtifactSHA256 = state.entries.back().artifactSHA256;
    }
    return status;
}

// False when either side fails to parse, so unparseable text never counts as older or newer.
bool isLess(const std::string& a, const std::string& b) {
    const auto left = SemanticVersion::parse(a);
    const auto right = SemanticVersion::parse(b);
    return left && right && *left < *right;
}

// The directory holding the ledger must be a real directory of this user that nobody else can
// enter; it is created 0700 when missing and never has its mode changed.
void ensurePrivateParentDirectory(const fs::path& fileURL) {
    const fs::path directory = directoryOf(fileURL);
    if (!pathExists(directory)) atomic_file::createDirectories(directory, 0700);
    const auto status = private_files::linkStatus(directory);
    // Checked after creation too, so a directory that already existed with a wrong owner, a link
    // or any group or other permission bit is refused rather than repaired.
    if (!status.isDirectory || status.isSymbolicLink || status.owner != private_files::effectiveUserId() ||
        (status.permissions & 077) != 0) {
        fail(Code::insecureStateDirectory);
    }
}

// Runs body while holding the ledger's lock file, after the directory check.
template <typename Body>
auto underLedgerLock(const fs::path& fileURL, const fs::path& lockURL, Body body) {
    // The directory is checked before the lock file inside it is opened.
    ensurePrivateParentDirectory(fileURL);
    std::optional<ExclusiveFileLock> lock;
    try {
        // The lock lives in the optional until this function returns, so it is held while body
        // runs and its result is built; a SystemError while opening it becomes ledgerLockFailed.
        lock.emplace(lockURL, 0600);
    } catch (const SystemError&) {
        fail(Code::ledgerLockFailed);
    }
    return body();
}

LedgerState loadState(const fs::path& fileURL, const NativeUpdateLedgerAnchoring& anchorStore) {
    ensurePrivateParentDirectory(fileURL);
    auto loaded = anchorStore.load();
    const bool fileExists = pathExists(fileURL);
    // No anchor and no file is a first run: a fresh 32-byte random key is saved with sequence 0
    // before anything is written. An anchor missing beside an existing file is refused, as nothing
    // could authenticate its lines.
    if (!loaded) {
        if (fileExists) fail(Code::missingLedgerAnchor);
        loaded = NativeUpdateLedgerAnchor{base64::encode(secureRandomBytes(kAuthenticationKeyBytes)), 0,
                                          NativeUpdateLedgerEntry::zeroDigest()};
        anchorStore.save(*loaded);
    }
    const NativeUpdateLedgerAnchor anchor = *loaded;
    const auto key = base64::decode(anchor.authenticationKeyBase64);
    // The key must decode to exactly 32 bytes, the sequence must not be negative and the head must
    // be digest text.
    if (!key || key->size() != kAuthenticationKeyBytes || anchor.sequence < 0 ||
        !crypto::isDigestText(anchor.headMAC)) {
        fail(Code::invalidLedgerAnchor);
    }
    // A zero-sequence anchor must carry the zero head, and with no file it is an empty ledger; a
    // non-zero anchor without a file means lines it vouched for are gone.
    if (anchor.sequence == 0) {
        if (anchor.headMAC != NativeUpdateLedgerEntry::zeroDigest()) fail(Code::invalidLedgerAnchor);
        if (!fileExists) return LedgerState{anchor, *key, {}};
    } else if (!fileExists) {
        fail(Code::ledgerTruncated);
    }

    const auto file = private_files::linkStatus(fileURL);
    // The file itself must be a regular file of this user with no group or other permission bits,
    // and within the size cap.
    if (!file.isRegularFile || file.isSymbolicLink || file.owner != private_files::effectiveUserId() ||
        (file.permissions & 077) != 0 || file.size > kMaximumLedgerBytes) {
        fail(Code::invalidLedgerFile);
    }
    // A file that grew past the limit after it was examined is refused, not read on.
    const auto bytes = private_files::readAtMost(fileURL, kMaximumLedgerBytes);
    if (!bytes) fail(Code::invalidLedgerFile);
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    ParsedNativeUpdateLedger parsed = parseNativeUpdateLedger(text, *key, anchor);
    // Bytes past the verified lines (a torn tail) are cut away durably before the state is used,
    // so the next append starts on a line boundary.
    if (parsed.validByteCount < bytes->size()) private_files::truncateDurably(fileURL, parsed.validByteCount);
    // An anchor rolled forward by one line is saved back so the store vouches for what was read.
    if (!(parsed.recoveredAnchor == anchor)) anchorStore.save(parsed.recoveredAnchor);
    return LedgerState{std::move(parsed.recoveredAnchor), *key, std::move(parsed.entries)};
}

void append(const fs::path& fileURL, const NativeUpdateLedgerAnchoring& anchorStore, const LedgerState& state,
            const NativeUpdateVersionLedger::Clock& clock, const std::string& version, const std::string& artifactSHA256,
            const std::optional<std::string>& rollbackNonce) {
    // Sequence and previous MAC come from the anchor; after loadState it vouches for exactly
    // state.entries, so they match the chain's count and head.
    NativeUpdateLedgerEntry entry{1,     state.anchor.sequence + 1, version, artifactSHA256,
                                  clock(), state.anchor.headMAC,     rollbackNonce, {}};
    entry.mac = entry.computeMAC(state.key);
    // A line that the next load would refuse (a clock before 1970, a nonce of the wrong length)
    // would lock every later install out for good: it is refused before anything is written.
    if (!verifyNativeUpdateLedgerEntry(entry, state.key, state.entries)) fail(Code::ledgerAuthenticationFailed);
    const std::string line = entry.encodedLine() + "\n";
    // The limit excludes the line feed, matching how parseNativeUpdateLedger measures a line
    // before decoding it.
    if (line.size() - 1 > NativeUpdateLedgerEntry::maximumLineBytes) fail(Code::invalidVersionOrDigest);

    bool created = false;
    if (!pathExists(fileURL)) {
        try {
            // Created exclusively with mode 0600, so it passes loadState's file check; any
            // creation failure, a file appearing meanwhile included, becomes invalidLedgerFile.
            atomic_file::createExclusive(fileURL, {}, 0600);
        } catch (const SystemError&) {
            fail(Code::invalidLedgerFile);
        }
        created = true;
    } else if (private_files::linkStatus(fileURL).size + line.size() > kMaximumLedgerBytes) {
        // Past the size limit every later load would refuse the whole ledger.
        fail(Code::invalidLedgerFile);
    }
    // The line is made durable before the anchor moves: if the save below then fails, the file
    // holds one line beyond the anchor and the next load rolls the anchor forward.
    private_files::appendDurably(fileURL, Bytes(line.begin(), line.end()));
    // A new file's name must be durable before the anchor vouches for its line.
    if (created) atomic_file::syncDirectory(directoryOf(fileURL));
    anchorStore.save({state.anchor.authenticationKeyBase64, entry.sequence, entry.mac});
}

}  // namespace

// Paths are normalized once here; the lock path is derived from the given path and then normalized
// on its own.
NativeUpdateVersionLedger::NativeUpdateVersionLedger(std::filesystem::path fileURL,
                                                     std::shared_ptr<const NativeUpdateLedgerAnchoring> anchorStore,
                                                     Clock clock)
    : fileURL_(fileURL.lexically_normal()),
      lockURL_(NativeUpdateInstallPaths::ledgerLockURL(fileURL).lexically_normal()),
      anchorStore_(std::move(anchorStore)),
      clock_(std::move(clock)) {}

// Appends a baseline with the zero digest only when the ledger is empty; on a ledger with any
// entry it adds nothing, so repeated calls leave it unchanged.
void NativeUpdateVersionLedger::initializeBaselineIfNeeded(const std::string& version) {
    if (!SemanticVersion::parse(version)) fail(Code::invalidVersionOrDigest);
    underLedgerLock(fileURL_, lockURL_, [&] {
        const LedgerState state = loadState(fileURL_, *anchorStore_);
        if (state.entries.empty()) {
            append(fileURL_, *anchorStore_, state, clock_, version, NativeUpdateLedgerEntry::zeroDigest(), std::nullopt);
        }
    });
}

AuthorizedNativeUpdateTransition NativeUpdateVersionLedger::authorize(
    const std::string& version, const std::string& artifactSHA256,
    const std::optional<EmergencyRollbackAuthorization>& rollbackAuthorization,
    const std::optional<std::string>& trustedRollbackEd25519PublicKeyBase64) {
    // Inputs are checked before the lock is taken, so malformed requests never touch the ledger.
    if (!SemanticVersion::parse(version) || !crypto::isDigestText(artifactSHA256)) {
        fail(Code::invalidVersionOrDigest);
    }
    return underLedgerLock(fileURL_, lockURL_, [&] {
        const auto status = statusOf(loadState(fileURL_, *anchorStore_));
        // With no baseline there is nothing to compare against; both decisions below need highest
        // and current versions.
        if (!status.highestInstalledVersion || !status.currentVersion) fail(Code::missingInstalledVersionBaseline);
        using Kind = AuthorizedNativeUpdateTransition::Kind;
        // An ordinary upgrade must exceed the highest version ever installed, not just the current
        // one, and bring a new digest: after 2.0.0 and a rollback to 1.5.0, an ordinary 1.8.0 is
        // refused.
        if (isLess(*status.highestInstalledVersion, version)) {
            if (status.installedArtifactSHA256s.count(artifactSHA256) != 0) fail(Code::replayedArtifact);
            // status.sequence is carried along so recordInstalled can detect any append made after
            // this decision.
            return AuthorizedNativeUpdateTransition{version, artifactSHA256, Kind::ordinaryUpgrade, std::nullopt,
                                                    status.sequence};
        }
        // A rollback needs a version below the current one and an authorization that verifies
        // against the trusted key at the clock's time, names this exact version and digest, and
        // carries an unused nonce. Anything else, including reinstalling the current version, is
        // refused.
        if (isLess(version, *status.currentVersion) && rollbackAuthorization) {
            rollbackAuthorization->verify(trustedRollbackEd25519PublicKeyBase64, clock_());
            if (rollbackAuthorization->targetVersion != version || rollbackAuthorization->targetSHA256 != artifactSHA256) {
                fail(Code::rollbackTargetMismatch);
            }
            if (status.consumedRollbackNonces.count(rollbackAuthorization->nonce) != 0) {
                fail(Code::rollbackNonceAlreadyConsumed);
            }
            return AuthorizedNativeUpdateTransition{version, artifactSHA256, Kind::emergencyRollback,
                                                    rollbackAuthorization->nonce, status.sequence};
        }
        fail(Code::downgradeOrReplayRejected);
    });
}

void NativeUpdateVersionLedger::recordInstalled(const AuthorizedNativeUpdateTransition& transition) {
    if (!SemanticVersion::parse(transition.version) || !crypto::isDigestText(transition.artifactSHA256)) {
        fail(Code::invalidVersionOrDigest);
    }
    underLedgerLock(fileURL_, lockURL_, [&] {
        const LedgerState state = loadState(fileURL_, *anchorStore_);
        const auto status = statusOf(state);
        // The sequence authorize saw must still be the ledger's length; an append in between, by
        // any process, refuses the transition.
        if (status.sequence != transition.observedLedgerSequence) fail(Code::concurrentLedgerChange);
        // Every rule authorize applied is checked again against the fresh state; a failed rollback
        // condition of any kind is reported as rollbackNonceAlreadyConsumed.
        if (transition.kind == AuthorizedNativeUpdateTransition::Kind::emergencyRollback) {
            const bool admissible = status.currentVersion && isLess(transition.version, *status.currentVersion) &&
                                    transition.rollbackNonce &&
                                    status.consumedRollbackNonces.count(*transition.rollbackNonce) == 0;
            if (!admissible) fail(Code::rollbackNonceAlreadyConsumed);
        } else {
            // An ordinary transition must still exceed the highest version, carry no nonce and
            // bring a digest not yet recorded.
            const bool admissible = status.highestInstalledVersion &&
                                    isLess(*status.highestInstalledVersion, transition.version) &&
                                    !transition.rollbackNonce &&
                                    status.installedArtifactSHA256s.count(transition.artifactSHA256) == 0;
            if (!admissible) fail(Code::downgradeOrReplayRejected);
        }
        // The same state that passed the checks is the one appended to, all under the lock taken
        // above.
        append(fileURL_, *anchorStore_, state, clock_, transition.version, transition.artifactSHA256,
               transition.rollbackNonce);
    });
}

NativeUpdateVersionFloorStatus NativeUpdateVersionLedger::status() {
    // Loading under the lock means even a status read may cut a torn tail and save a
    // rolled-forward anchor.
    return underLedgerLock(fileURL_, lockURL_, [&] { return statusOf(loadState(fileURL_, *anchorStore_)); });
}

}  // namespace vintrel

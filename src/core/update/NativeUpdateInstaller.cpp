#include "core/update/NativeUpdateInstaller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/platform/AtomicFile.h"
#include "core/platform/BundleLayout.h"
#include "core/platform/Crypto.h"
#include "core/platform/Error.h"
#include "core/platform/ExclusiveFileLock.h"
#include "core/platform/Paths.h"
#include "core/platform/Uuid.h"
#include "core/update/NativeUpdateFileTree.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "core/update/NativeUpdateLedgerError.h"
#include "core/update/SemanticVersion.h"
#include "core/update/SignedUpdateChecker.h"
#include "core/update/UpdateArtifactDownloader.h"

namespace vintrel {

namespace {

namespace fs = std::filesystem;
using Code = NativeUpdateInstallerError::Code;
using Phase = NativeUpdateInstallPhase;
using Names = NativeUpdateInstallPaths;
using Role = NativeUpdateInstallPaths::BundleRole;

constexpr const char* kPostCommitPrefix = "Post-commit cleanup: ";

[[noreturn]] void fail(Code code) { throw NativeUpdateInstallerError(code); }

// The path with "." and ".." resolved lexically and without a trailing separator.
fs::path standardized(const fs::path& path) {
    auto normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

bool isAbsoluteFilePath(const fs::path& path) { return !path.empty() && path.native().front() == '/'; }

// Whether anything (a dangling link included) exists at path. Errors other than "nothing there"
// are the system's.
bool existsAtPath(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw SystemError::fromErrno(errno, "Could not inspect " + path.string());
}

// The name checks of a destination that need not exist.
fs::path validateDestinationOrMissing(const fs::path& path) {
    const auto destination = standardized(path);
    if (!isAbsoluteFilePath(destination) || !BundleLayout::isAcceptedBundleName(destination.filename().string())) {
        fail(Code::invalidDestination);
    }
    return destination;
}

// An existing, real (not linked) bundle directory with an accepted name.
fs::path validateDestination(const fs::path& url) {
    const auto destination = validateDestinationOrMissing(url);
    if (!existsAtPath(destination)) fail(Code::invalidDestination);
    struct stat status {};
    if (::lstat(destination.c_str(), &status) != 0) {
        throw SystemError::fromErrno(errno, "Could not inspect " + destination.string());
    }
    if (!S_ISDIR(status.st_mode)) fail(Code::invalidDestination);
    return destination;
}

// Makes a rename or removal in directory durable. The installer's flush of a folder that fails is
// the named error journalPersistenceFailed, not the system's.
void synchronizeDirectory(const fs::path& directory) {
    try {
        atomic_file::syncDirectory(directory);
    } catch (const SystemError&) {
        fail(Code::journalPersistenceFailed);
    }
}

void removeIfPresent(const fs::path& path) {
    if (!existsAtPath(path)) return;
    removeTree(path);
    synchronizeDirectory(path.parent_path());
}

// Removes the journal file (which needs no room on the disk) and makes its removal durable.
void removeJournal(const fs::path& journalURL) {
    if (::unlink(journalURL.c_str()) != 0 && errno != ENOENT) {
        throw SystemError::fromErrno(errno, "Could not remove " + journalURL.string());
    }
    synchronizeDirectory(journalURL.parent_path());
}

// Flushes the bundle at the installed path and its folder's entry: nothing may delete the backup
// while the bundle that replaced it could still be lost on a power cut.
void makeDurable(const fs::path& bundle) {
    flushTree(bundle);
    synchronizeDirectory(bundle.parent_path());
}

// A rename within one directory; the caller syncs the directory.
void moveItem(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        throw SystemError::fromErrno(errno, "Could not move " + from.string() + " to " + to.string());
    }
}

// Removes what folder holds under the names leftover picks, syncing the folder when something
// went; every failure is collected, none stops the others.
void sweepFolder(const fs::path& folder, const std::function<bool(const std::string&)>& leftover,
                 std::vector<std::string>& failures) {
    std::error_code error;
    fs::directory_iterator walk(folder, error);
    if (error) {
        if (error != std::errc::no_such_file_or_directory) failures.push_back("Could not list " + folder.string());
        return;
    }
    bool removed = false;
    for (const fs::directory_iterator end; walk != end; walk.increment(error)) {
        if (error) break;
        if (!leftover(walk->path().filename().string())) continue;
        try {
            removeTree(walk->path());
            removed = true;
        } catch (const Error& failure) {
            failures.push_back(failure.localizedDescription());
        }
    }
    if (error) failures.push_back("Could not list " + folder.string());
    if (removed) {
        try {
            synchronizeDirectory(folder);
        } catch (const Error& failure) {
            failures.push_back(failure.localizedDescription());
        }
    }
}

std::string describe(const std::exception_ptr& failure) { return describeFailure(failure, "Unknown error."); }


// Removes a folder however staging ends; a removal that fails here is left to the next sweep,
// since the failure that ended staging is the one to report.
class RemoveOnExit {
public:
    explicit RemoveOnExit(fs::path path) : path_(std::move(path)) {}
    ~RemoveOnExit() {
        try {
            removeTree(path_);
        } catch (...) {
        }
    }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;

private:
    fs::path path_;
};

}  // namespace

std::int64_t NativeUpdateInstaller::systemClock() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

NativeUpdateInstaller::NativeUpdateInstaller(
    std::optional<NativeAppReleaseIdentity> releaseIdentity,
    std::shared_ptr<const NativeUpdateArchiveExtracting> archiveExtractor,
    std::shared_ptr<const NativeAppReleaseVerifying> appVerifier,
    std::shared_ptr<const NativeUpdateHealthChecking> healthChecker,
    std::shared_ptr<const NativeUpdateApplicationVersionFloorCommitting> applicationVersionFloorCommitter,
    std::shared_ptr<const NativeUpdateLedgerAnchoring> anchorStore,
    std::optional<std::string> trustedRollbackPublicKeyBase64, Clock clock,
    NativeUpdateInstallerExecutionRole executionRole)
    : releaseIdentity_(std::move(releaseIdentity)),
      archiveExtractor_(std::move(archiveExtractor)),
      appVerifier_(std::move(appVerifier)),
      healthChecker_(std::move(healthChecker)),
      applicationVersionFloorCommitter_(std::move(applicationVersionFloorCommitter)),
      anchorStore_(std::move(anchorStore)),
      trustedRollbackPublicKeyBase64_(std::move(trustedRollbackPublicKeyBase64)),
      clock_(clock ? std::move(clock) : Clock(&NativeUpdateInstaller::systemClock)),
      executionRole_(executionRole) {}

bool NativeUpdateInstaller::hasConfiguredInstallationTrust() const {
    if (!releaseIdentity_) return false;
    try {
        releaseIdentity_->validated();
        return true;
    } catch (const Error&) {
        return false;
    }
}

NativeAppReleaseIdentity NativeUpdateInstaller::validatedIdentity() const {
    if (!releaseIdentity_) fail(Code::installationTrustNotConfigured);
    return releaseIdentity_->validated();
}

template <typename Operation>
auto NativeUpdateInstaller::withTransactionLock(const fs::path& stateDirectory, Operation&& operation) {
    const auto directory = standardized(stateDirectory);
    if (!isAbsoluteFilePath(directory)) fail(Code::invalidStateDirectory);
    ensurePrivateDirectory(directory);
    // The journal and the ledger live in this folder: the folders above it, which another program
    // may have made without flushing, must not vanish with them on a power cut.
    try {
        atomic_file::syncFoldersUpTo(directory, Paths::home());
    } catch (const SystemError&) {
        fail(Code::journalPersistenceFailed);
    }
    // A lock file that cannot be opened, locked or made private is the named error.
    std::optional<ExclusiveFileLock> lock;
    try {
        lock.emplace(Names::transactionLockURL(directory), 0600);
    } catch (const SystemError&) {
        fail(Code::transactionLockFailed);
    }
    return operation();
}

void NativeUpdateInstaller::verifyPreparedArtifactStillMatches(const PreparedUpdateArtifact& artifact) const {
    struct stat status {};
    if (::stat(artifact.localURL.c_str(), &status) != 0) {
        throw SystemError::fromErrno(errno, "Could not inspect " + artifact.localURL.string());
    }
    const auto size = static_cast<std::int64_t>(status.st_size);
    if (size != artifact.byteCount || size != artifact.manifest.artifactSizeBytes) fail(Code::preparedArtifactChanged);
    if (SignedUpdateChecker::sha256Hex(artifact.localURL) != artifact.manifest.sha256) {
        fail(Code::preparedArtifactChanged);
    }
}

NativeUpdateVersionLedger NativeUpdateInstaller::openLedger(const fs::path& stateDirectory) const {
    return NativeUpdateVersionLedger(Names::ledgerURL(standardized(stateDirectory)), anchorStore_, clock_);
}

PreparedNativeUpdateInstallation NativeUpdateInstaller::stage(
    const PreparedUpdateArtifact& preparedArtifact, const fs::path& destinationAppURL, const fs::path& stateDirectory,
    const std::optional<EmergencyRollbackAuthorization>& rollbackAuthorization) {
    return withTransactionLock(stateDirectory, [&] {
        const auto identity = validatedIdentity();
        const auto directory = standardized(stateDirectory);
        const auto journalURL = Names::journalURL(directory);
        if (existsAtPath(journalURL)) fail(Code::transactionAlreadyPending);

        verifyPreparedArtifactStillMatches(preparedArtifact);
        const auto destination = validateDestination(destinationAppURL);
        // Only a download in the downloader's own folder has siblings that are earlier downloads.
        const auto download = preparedArtifact.localURL.parent_path();
        const bool downloaded = download.parent_path().filename() == UpdateArtifactDownloader::kUpdatesFolderName;
        sweepLeftoversLocked(directory, destination.parent_path(), downloaded ? download.parent_path() : fs::path(),
                             download);
        const auto baseline = nativeBundleVersion(destination);
        appVerifier_->verify(destination, baseline, identity);

        auto ledger = openLedger(directory);
        ledger.initializeBaselineIfNeeded(baseline);
        const auto& manifest = preparedArtifact.manifest;
        const auto transition = ledger.authorize(manifest.version, manifest.sha256, rollbackAuthorization,
                                                 trustedRollbackPublicKeyBase64_);

        const auto identifier = uuid::generateLowercase();
        const auto extraction = Names::extractionDirectory(directory, identifier);
        ensurePrivateDirectory(extraction);
        const RemoveOnExit extractionCleanup(extraction);

        const auto extracted = archiveExtractor_->extractVerifiedShape(preparedArtifact.localURL, extraction);
        appVerifier_->verify(extracted, transition.version, identity);

        const auto parent = destination.parent_path();
        if (::access(parent.c_str(), W_OK) != 0) fail(Code::installationRequiresPrivilegedHelper);
        const auto candidate = Names::transactionBundleURL(parent, identifier, Role::candidate);
        const auto backup = Names::transactionBundleURL(parent, identifier, Role::backup);
        if (existsAtPath(candidate) || existsAtPath(backup)) fail(Code::transactionPathCollision);

        try {
            // Every file and folder of the candidate reaches the disk before the journal names it.
            copyTreeDurably(extracted, candidate);
            appVerifier_->verify(candidate, transition.version, identity);
            synchronizeDirectory(parent);

            NativeUpdateInstallJournal journal;
            journal.schemaVersion = 1;
            journal.transactionID = identifier;
            journal.phase = Phase::prepared;
            journal.destinationPath = destination.string();
            journal.candidatePath = candidate.string();
            journal.backupPath = backup.string();
            journal.baselineVersion = baseline;
            journal.targetVersion = transition.version;
            journal.artifactSHA256 = transition.artifactSHA256;
            journal.transitionKind = transition.kind;
            journal.rollbackNonce = transition.rollbackNonce;
            if (transition.kind == AuthorizedNativeUpdateTransition::Kind::emergencyRollback) {
                journal.rollbackAuthorization = rollbackAuthorization;
            }
            journal.observedLedgerSequence = transition.observedLedgerSequence;
            journal.createdAtUnixSeconds = clock_();
            // A journal that perform would refuse must not be written: it would block every later stage.
            validate(journal, directory);
            removeTree(extraction);
            journal.write(journalURL);
        } catch (...) {
            try {
                removeTree(candidate);
            } catch (...) {
                // The first failure is the one to report; the next sweep removes the rest.
            }
            throw;
        }
        return PreparedNativeUpdateInstallation{identifier, transition.version, journalURL};
    });
}

void NativeUpdateInstaller::sweepLeftovers(const fs::path& stateDirectory, const fs::path& applicationURL,
                                           const fs::path& downloadsFolder) {
    withTransactionLock(stateDirectory, [&] {
        sweepLeftoversLocked(standardized(stateDirectory), standardized(applicationURL).parent_path(), downloadsFolder,
                             std::nullopt);
    });
}

void NativeUpdateInstaller::sweepLeftoversLocked(const fs::path& stateDirectory, const fs::path& applicationFolder,
                                                 const fs::path& downloadsFolder,
                                                 const std::optional<fs::path>& keptDownload) const {
    std::vector<std::string> failures;
    // Under the lock no stage or perform is running: extraction folders and journal temporaries
    // belong to runs that were stopped. A pending journal never names either.
    sweepFolder(stateDirectory,
                [](const std::string& name) {
                    return Names::extractionTransactionID(name).has_value() || Names::isJournalTemporaryName(name);
                },
                failures);
    // The bundles of a pending transaction are its recovery; when the journal cannot be read, no
    // transaction bundle can be told to be stale.
    std::optional<std::string> pending;
    bool journalKnown = true;
    if (const auto journalURL = Names::journalURL(stateDirectory); existsAtPath(journalURL)) {
        try {
            const auto journal = NativeUpdateInstallJournal::read(journalURL);
            pending = journal.transactionID;
            journalKnown = standardized(journal.destinationPath).parent_path() == applicationFolder;
        } catch (...) {
            journalKnown = false;
        }
    }
    if (journalKnown && !applicationFolder.empty()) {
        sweepFolder(applicationFolder,
                    [&](const std::string& name) {
                        const auto transaction = Names::parseTransactionBundleName(name);
                        return transaction && transaction->transactionID != pending;
                    },
                    failures);
    }
    if (!downloadsFolder.empty()) {
        sweepFolder(downloadsFolder,
                    [&](const std::string& name) {
                        return UpdateArtifactDownloader::isDownloadFolderName(name) &&
                               (!keptDownload || standardized(*keptDownload) != standardized(downloadsFolder / name));
                    },
                    failures);
    }
    if (!failures.empty()) throw SystemError("errno", EIO, failures.front());
}

void NativeUpdateInstaller::validate(const NativeUpdateInstallJournal& journal, const fs::path& stateDirectory) const {
    if (journal.schemaVersion != 1 || !uuid::lowercased(journal.transactionID) ||
        !SemanticVersion::parse(journal.baselineVersion) || !SemanticVersion::parse(journal.targetVersion) ||
        !crypto::isDigestText(journal.artifactSHA256) || journal.createdAtUnixSeconds <= 0 ||
        journal.observedLedgerSequence <= 0) {
        fail(Code::invalidJournal);
    }
    if (journal.transitionKind == AuthorizedNativeUpdateTransition::Kind::emergencyRollback) {
        const auto& authorization = journal.rollbackAuthorization;
        if (!authorization || !journal.rollbackNonce || authorization->targetVersion != journal.targetVersion ||
            authorization->targetSHA256 != journal.artifactSHA256 || authorization->nonce != *journal.rollbackNonce) {
            fail(Code::invalidJournal);
        }
        try {
            authorization->verify(trustedRollbackPublicKeyBase64_, journal.createdAtUnixSeconds);
        } catch (const NativeUpdateLedgerError&) {
            fail(Code::invalidJournal);
        }
    } else if (journal.rollbackNonce || journal.rollbackAuthorization) {
        fail(Code::invalidJournal);
    }
    const auto destination = validateDestinationOrMissing(journal.destinationPath);
    const auto parent = destination.parent_path();
    if (standardized(journal.candidatePath) !=
            Names::transactionBundleURL(parent, journal.transactionID, Role::candidate) ||
        standardized(journal.backupPath) != Names::transactionBundleURL(parent, journal.transactionID, Role::backup)) {
        fail(Code::invalidJournal);
    }
    if (!isAbsoluteFilePath(standardized(stateDirectory))) fail(Code::invalidJournal);
}

NativeUpdateInstaller::Transaction NativeUpdateInstaller::loadTransaction(
    const fs::path& stateDirectory, const std::optional<fs::path>& journalURL) const {
    Transaction transaction;
    transaction.identity = validatedIdentity();
    transaction.stateDirectory = standardized(stateDirectory);
    transaction.journalURL = Names::journalURL(transaction.stateDirectory);
    if (journalURL && standardized(*journalURL) != transaction.journalURL) fail(Code::invalidJournal);
    transaction.journal = NativeUpdateInstallJournal::read(transaction.journalURL);
    validate(transaction.journal, stateDirectory);
    transaction.destination = standardized(transaction.journal.destinationPath);
    transaction.candidate = standardized(transaction.journal.candidatePath);
    transaction.backup = standardized(transaction.journal.backupPath);
    return transaction;
}

void NativeUpdateInstaller::verifyPreSwap(const Transaction& transaction) const {
    validateDestination(transaction.destination);
    appVerifier_->verify(transaction.destination, transaction.journal.baselineVersion, transaction.identity);
    if (!existsAtPath(transaction.candidate) || existsAtPath(transaction.backup)) fail(Code::invalidTransactionShape);
    appVerifier_->verify(transaction.candidate, transaction.journal.targetVersion, transaction.identity);
}

void NativeUpdateInstaller::validateBackupCreatedShape(const Transaction& transaction) const {
    if (existsAtPath(transaction.destination) || !existsAtPath(transaction.candidate) ||
        !existsAtPath(transaction.backup)) {
        fail(Code::invalidTransactionShape);
    }
}

void NativeUpdateInstaller::verifyInstalledCandidate(const Transaction& transaction) const {
    if (!existsAtPath(transaction.destination) || existsAtPath(transaction.candidate) ||
        !existsAtPath(transaction.backup)) {
        fail(Code::invalidTransactionShape);
    }
    appVerifier_->verify(transaction.destination, transaction.journal.targetVersion, transaction.identity);
}

NativeUpdateInstaller::LedgerHolding NativeUpdateInstaller::ledgerContainsTransition(
    const NativeUpdateInstallJournal& journal, NativeUpdateVersionLedger& ledger) {
    NativeUpdateVersionFloorStatus status;
    try {
        status = ledger.status();
    } catch (...) {
        // A ledger that cannot be read says nothing about the transition (it is not "absent").
        return std::nullopt;
    }
    return status.sequence == journal.observedLedgerSequence + 1 && status.currentVersion == journal.targetVersion &&
           status.currentArtifactSHA256 == journal.artifactSHA256 &&
           (!journal.rollbackNonce || status.consumedRollbackNonces.count(*journal.rollbackNonce) > 0);
}

AuthorizedNativeUpdateTransition NativeUpdateInstaller::transitionOf(const NativeUpdateInstallJournal& journal) {
    return AuthorizedNativeUpdateTransition{journal.targetVersion, journal.artifactSHA256, journal.transitionKind,
                                            journal.rollbackNonce, journal.observedLedgerSequence};
}

void NativeUpdateInstaller::writePhase(Transaction& transaction, NativeUpdateInstallPhase phase) const {
    // The value in memory keeps the phase even when the write fails: the failure handlers judge by it.
    transaction.journal.phase = phase;
    transaction.journal.write(transaction.journalURL);
}

void NativeUpdateInstaller::runForwardSteps(Transaction& transaction) const {
    const auto parent = transaction.destination.parent_path();
    if (transaction.journal.phase == Phase::prepared) {
        verifyPreSwap(transaction);
        moveItem(transaction.destination, transaction.backup);
        synchronizeDirectory(parent);
        writePhase(transaction, Phase::backupCreated);
    }
    if (transaction.journal.phase == Phase::backupCreated) {
        validateBackupCreatedShape(transaction);
        moveItem(transaction.candidate, transaction.destination);
        synchronizeDirectory(parent);
        writePhase(transaction, Phase::candidateInstalled);
    }
    if (transaction.journal.phase == Phase::candidateInstalled) {
        verifyInstalledCandidate(transaction);
        healthChecker_->check(transaction.destination, transaction.journal.targetVersion, transaction.stateDirectory);
        writePhase(transaction, Phase::healthCheckPassed);
    }
}

void NativeUpdateInstaller::rollback(Transaction& transaction) const {
    const auto parent = transaction.destination.parent_path();
    const auto failed = Names::transactionBundleURL(parent, transaction.journal.transactionID, Role::failed);
    // Nothing was moved when the journal still says prepared and no backup exists: whatever failed,
    // the installed bundle is as the operator left it, and only the candidate goes. Judging the
    // installed bundle here would make a bundle changed by someone else a rollback failure that no
    // later run could get past.
    if (transaction.journal.phase != Phase::prepared || existsAtPath(transaction.backup)) {
        if (existsAtPath(transaction.backup)) {
            // The previous bundle must still be the baseline before anything makes room for it.
            appVerifier_->verify(transaction.backup, transaction.journal.baselineVersion, transaction.identity);
            if (existsAtPath(transaction.destination)) {
                removeIfPresent(failed);
                moveItem(transaction.destination, failed);
                try {
                    moveItem(transaction.backup, transaction.destination);
                } catch (...) {
                    if (!existsAtPath(transaction.destination)) {
                        try {
                            moveItem(failed, transaction.destination);
                        } catch (...) {
                        }
                    }
                    throw;
                }
            } else {
                moveItem(transaction.backup, transaction.destination);
            }
        }
        if (!existsAtPath(transaction.destination)) fail(Code::rollbackFailed);
        // Checked before the failed bundle goes: a helper started from the failed release runs the
        // sealing tool of the bundle it lives in, wherever that bundle now lies.
        appVerifier_->verify(transaction.destination, transaction.journal.baselineVersion, transaction.identity);
        synchronizeDirectory(parent);
    }
    // The installed bundle is whole now. What cannot be removed beside it (a folder that turned
    // read-only) is left to the next sweep: no pending journal names it once this one is archived.
    // A run stopped between the two moves above leaves the failed bundle behind; it goes here too.
    for (const auto& leftover : {failed, transaction.candidate}) {
        try {
            removeIfPresent(leftover);
        } catch (const Error&) {
        }
    }
    transaction.journal.phase = Phase::rolledBack;
}

void NativeUpdateInstaller::rollBackAndRethrow(Transaction& transaction, std::exception_ptr failure) const {
    try {
        rollback(transaction);
    } catch (...) {
        fail(Code::rollbackFailed);
    }
    // The previous application is in place and verified: the outcome is the failure that started
    // the rollback, whether or not its record can be written.
    transaction.journal.lastError = describe(failure);
    recordRollback(transaction);
    std::rethrow_exception(failure);
}

void NativeUpdateInstaller::recordRollback(Transaction& transaction) const {
    try {
        transaction.journal.write(transaction.journalURL);
    } catch (...) {
        // A full state folder has no room for a second journal beside the first. The journal on disk
        // still names an earlier phase, from which a later run would take the swap up again: it is
        // removed (which needs no room) and the record written into the room it held. Should the
        // record not fit even then, the transaction ends without one.
        try {
            removeJournal(transaction.journalURL);
            transaction.journal.write(transaction.journalURL);
        } catch (...) {
            return;
        }
    }
    try {
        transaction.journal.archiveAndRemove(transaction.journalURL, transaction.stateDirectory);
    } catch (...) {
        // The journal says rolled back, with its cause: the next run archives it as it stands.
    }
}

NativeUpdateInstallationResult NativeUpdateInstaller::perform(const fs::path& journalURL,
                                                              const fs::path& stateDirectory) {
    if (executionRole_ == NativeUpdateInstallerExecutionRole::embeddedHelper) {
        return performAsEmbeddedHelper(journalURL, stateDirectory);
    }
    return performInApplicationProcess(journalURL, stateDirectory);
}

NativeUpdateInstallationResult NativeUpdateInstaller::performAsEmbeddedHelper(const fs::path& journalURL,
                                                                              const fs::path& stateDirectory) {
    const auto [first, initialPhase] = withTransactionLock(stateDirectory, [&] {
        auto transaction = loadTransaction(stateDirectory, journalURL);
        const auto loaded = transaction.journal.phase;
        try {
            switch (loaded) {
                case Phase::prepared:
                case Phase::backupCreated:
                case Phase::candidateInstalled:
                    runForwardSteps(transaction);
                    break;
                case Phase::healthCheckPassed:
                case Phase::ledgerCommitted:
                    break;
                case Phase::committed:
                    transaction.journal.archiveAndRemove(transaction.journalURL, transaction.stateDirectory);
                    break;
                case Phase::rolledBack:
                    transaction.journal.archiveAndRemove(transaction.journalURL, transaction.stateDirectory);
                    fail(Code::transactionAlreadyRolledBack);
            }
        } catch (...) {
            const auto failure = std::current_exception();
            const auto phase = transaction.journal.phase;
            if (phase == Phase::healthCheckPassed || phase == Phase::ledgerCommitted) {
                fail(Code::versionFloorCommitDeferred);
            }
            // The transaction was already finished; only its journal could not be archived. Rolling the
            // committed bundle back would fail its baseline check and misreport the state.
            if (phase == Phase::committed) fail(Code::postCommitCleanupFailed);
            rollBackAndRethrow(transaction, failure);
        }
        return std::pair{transaction, loaded};
    });
    const NativeUpdateInstallationResult result{first.journal.transactionID, first.journal.targetVersion,
                                                initialPhase != Phase::prepared};
    if (first.journal.phase == Phase::committed) return result;

    if (first.journal.phase == Phase::healthCheckPassed) {
        try {
            applicationVersionFloorCommitter_->commit(first.destination, first.journal.targetVersion,
                                                      first.stateDirectory);
        } catch (...) {
            // Judged only by what the journal says afterwards.
        }
    }

    return withTransactionLock(stateDirectory, [&] {
        auto transaction = loadTransaction(stateDirectory, std::nullopt);
        if (transaction.journal.phase != Phase::ledgerCommitted) {
            verifyInstalledCandidate(transaction);
            fail(Code::versionFloorCommitDeferred);
        }
        makeDurable(transaction.destination);
        removeIfPresent(transaction.backup);
        removeIfPresent(transaction.candidate);
        writePhase(transaction, Phase::committed);
        transaction.journal.archiveAndRemove(transaction.journalURL, transaction.stateDirectory);
        return result;
    });
}

NativeUpdateInstallationResult NativeUpdateInstaller::performInApplicationProcess(const fs::path& journalURL,
                                                                                  const fs::path& stateDirectory) {
    return withTransactionLock(stateDirectory, [&] {
        auto transaction = loadTransaction(stateDirectory, journalURL);
        const auto initialPhase = transaction.journal.phase;
        auto ledger = openLedger(transaction.stateDirectory);
        const NativeUpdateInstallationResult result{transaction.journal.transactionID,
                                                    transaction.journal.targetVersion,
                                                    initialPhase != Phase::prepared};
        try {
            runForwardSteps(transaction);
            if (transaction.journal.phase == Phase::healthCheckPassed) {
                if (ledgerContainsTransition(transaction.journal, ledger) != true) {
                    ledger.recordInstalled(transitionOf(transaction.journal));
                }
                writePhase(transaction, Phase::ledgerCommitted);
            } else if (transaction.journal.phase == Phase::ledgerCommitted) {
                const auto holding = ledgerContainsTransition(transaction.journal, ledger);
                if (!holding) fail(Code::versionFloorCommitDeferred);
                if (!*holding) fail(Code::versionFloorCommitMissing);
            }
            if (transaction.journal.phase == Phase::ledgerCommitted) {
                makeDurable(transaction.destination);
                removeIfPresent(transaction.backup);
                removeIfPresent(transaction.candidate);
                writePhase(transaction, Phase::committed);
            }
            if (transaction.journal.phase == Phase::rolledBack) {
                transaction.journal.archiveAndRemove(transaction.journalURL, transaction.stateDirectory);
                fail(Code::transactionAlreadyRolledBack);
            }
            transaction.journal.archiveAndRemove(transaction.journalURL, transaction.stateDirectory);
            return result;
        } catch (...) {
            handleApplicationFailure(transaction, ledger, std::current_exception());
        }
    });
}

void NativeUpdateInstaller::handleApplicationFailure(Transaction& transaction, NativeUpdateVersionLedger& ledger,
                                                     std::exception_ptr failure) const {
    const auto holding = ledgerContainsTransition(transaction.journal, ledger);
    if (holding == true) {
        try {
            makeDurable(transaction.destination);
            removeIfPresent(transaction.backup);
        } catch (...) {
        }
        transaction.journal.phase = Phase::committed;
        transaction.journal.lastError = kPostCommitPrefix + describe(failure);
        try {
            transaction.journal.write(transaction.journalURL);
        } catch (...) {
        }
        try {
            transaction.journal.archiveAndRemove(transaction.journalURL, transaction.stateDirectory);
        } catch (...) {
        }
        fail(Code::postCommitCleanupFailed);
    }
    const auto phase = transaction.journal.phase;
    if (phase == Phase::healthCheckPassed) fail(Code::versionFloorCommitDeferred);
    // Only a ledger that was read and lacks the transition justifies undoing a committed version; an
    // unreadable one leaves the transaction pending for a later run.
    if (!holding && (phase == Phase::ledgerCommitted || phase == Phase::committed)) {
        fail(Code::versionFloorCommitDeferred);
    }
    rollBackAndRethrow(transaction, failure);
}

void NativeUpdateInstaller::commitVersionFloorFromInstalledApplication(const fs::path& applicationURL,
                                                                       const fs::path& stateDirectory) {
    if (executionRole_ != NativeUpdateInstallerExecutionRole::application) fail(Code::invalidExecutionRole);
    withTransactionLock(stateDirectory, [&] {
        auto transaction = loadTransaction(stateDirectory, std::nullopt);
        const auto application = validateDestination(applicationURL);
        if (transaction.destination != application) fail(Code::invalidDestination);
        auto ledger = openLedger(transaction.stateDirectory);
        switch (transaction.journal.phase) {
            case Phase::ledgerCommitted: {
                const auto holding = ledgerContainsTransition(transaction.journal, ledger);
                if (!holding) fail(Code::versionFloorCommitDeferred);
                if (!*holding) fail(Code::versionFloorCommitMissing);
                return;
            }
            case Phase::healthCheckPassed:
                verifyInstalledCandidate(transaction);
                if (ledgerContainsTransition(transaction.journal, ledger) != true) {
                    ledger.recordInstalled(transitionOf(transaction.journal));
                }
                writePhase(transaction, Phase::ledgerCommitted);
                return;
            default:
                fail(Code::invalidTransactionShape);
        }
    });
}

}  // namespace vintrel

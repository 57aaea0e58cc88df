/*
 * Keeps the ledger anchor in one private file, encoded and decoded by the keychain store's own
 * encode and decode, so anchors written here match that format. Every call first checks
 * failureStatus_, which the test may set from another thread; then load reads and decodes, and
 * save writes atomically through a temporary file.
 */
#include "support/FileLedgerAnchorStore.h"

#include "core/platform/AtomicFile.h"
#include "core/platform/PrivateFiles.h"
#include "core/platform/Uuid.h"
#include "core/update/KeychainNativeUpdateLedgerAnchorStore.h"
#include "core/update/NativeUpdateLedgerError.h"

namespace vintrel::test {

FileLedgerAnchorStore::FileLedgerAnchorStore(std::filesystem::path file) : file_(std::move(file)) {}

std::optional<NativeUpdateLedgerAnchor> FileLedgerAnchorStore::load() const {
    // A non-zero status makes the call fail before any file is touched.
    if (const int status = failureStatus_) throw NativeUpdateLedgerError::keychainFailure(status);
    std::error_code error;
    // A missing file, or one whose existence cannot be checked, reads as no anchor rather than an
    // error.
    if (!std::filesystem::exists(file_, error)) return std::nullopt;
    // A file that exists but cannot be read as an owned private file of 1 to 65536 bytes counts as
    // an invalid anchor.
    const auto bytes = private_files::readOwnedPrivateFile(file_, 1, 64 * 1024);
    if (!bytes) throw NativeUpdateLedgerError(NativeUpdateLedgerError::Code::invalidLedgerAnchor);
    const auto anchor = KeychainNativeUpdateLedgerAnchorStore::decode(*bytes);
    if (!anchor) throw NativeUpdateLedgerError(NativeUpdateLedgerError::Code::invalidLedgerAnchor);
    return anchor;
}

void FileLedgerAnchorStore::save(const NativeUpdateLedgerAnchor& anchor) const {
    if (const int status = failureStatus_) throw NativeUpdateLedgerError::keychainFailure(status);
    // The temporary sits beside the target with a random name, so concurrent saves do not share
    // one.
    const auto temporary = file_.parent_path() / (".anchor.tmp-" + uuid::generateLowercase());
    atomic_file::write(file_, KeychainNativeUpdateLedgerAnchorStore::encode(anchor), 0600, temporary);
}

}  // namespace vintrel::test

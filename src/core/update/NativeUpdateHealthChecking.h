#pragma once

#include <filesystem>
#include <string>

#include "core/update/NativeUpdateBoundedRun.h"

namespace vintrel {

// Starts an installed application in the health-check launch mode and requires its answer.
class NativeUpdateHealthChecking {
public:
    virtual ~NativeUpdateHealthChecking() = default;
    // Returns when the application at appAt answered with expectedVersion; throws otherwise.
    virtual void check(const std::filesystem::path& appAt, const std::string& expectedVersion,
                       const std::filesystem::path& stateDirectory) const = 0;
};

// Starts an installed application in the version-floor commit launch mode and requires its answer.
class NativeUpdateApplicationVersionFloorCommitting {
public:
    virtual ~NativeUpdateApplicationVersionFloorCommitting() = default;
    // Returns when the application at appAt recorded expectedVersion in the ledger; throws otherwise.
    virtual void commit(const std::filesystem::path& appAt, const std::string& expectedVersion,
                        const std::filesystem::path& stateDirectory) const = 0;
};

// The real health check: a bounded child run of the application, then its marker.
class SystemNativeUpdateHealthChecker : public NativeUpdateHealthChecking {
public:
    explicit SystemNativeUpdateHealthChecker(NativeUpdateBoundedRunLimits limits = {}) : limits_(limits) {}
    // Throws NativeUpdateInstallerError invalidStateDirectory (a folder other than the default
    // state directory, before starting anything), postInstallHealthCheckFailed,
    // postInstallHealthCheckTimedOut, invalidApplicationMetadata, or SystemError.
    void check(const std::filesystem::path& appAt, const std::string& expectedVersion,
               const std::filesystem::path& stateDirectory) const override;

private:
    NativeUpdateBoundedRunLimits limits_;
};

// The real version-floor commit: a bounded child run of the application, then its marker.
class SystemNativeUpdateApplicationVersionFloorCommitter : public NativeUpdateApplicationVersionFloorCommitting {
public:
    explicit SystemNativeUpdateApplicationVersionFloorCommitter(NativeUpdateBoundedRunLimits limits = {})
        : limits_(limits) {}
    // As the health check, except that a missing or mismatched marker is versionFloorCommitDeferred.
    void commit(const std::filesystem::path& appAt, const std::string& expectedVersion,
                const std::filesystem::path& stateDirectory) const override;

private:
    NativeUpdateBoundedRunLimits limits_;
};

}  // namespace vintrel

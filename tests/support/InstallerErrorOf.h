#pragma once

#include <functional>
#include <optional>

#include "core/update/NativeUpdateInstallerTypes.h"
#include "support/ErrorCodeOf.h"

namespace vintrel::test {

// The code of the NativeUpdateInstallerError that action throws; nothing when it returns normally.
inline std::optional<NativeUpdateInstallerError::Code> installerErrorOf(const std::function<void()>& action) {
    return errorCodeOf<NativeUpdateInstallerError>(action);
}

}  // namespace vintrel::test

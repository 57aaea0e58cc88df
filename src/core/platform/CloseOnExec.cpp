/*
 * Reads the descriptor's flags with fcntl and writes them back with FD_CLOEXEC added; either call
 * failing throws a SystemError built from errno.
 */
#include "core/platform/CloseOnExec.h"

#include <fcntl.h>

#include <cerrno>

#include "core/platform/Error.h"

namespace vintrel {

void setCloseOnExec(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags < 0 || ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC) < 0) {
        throw SystemError::fromErrno(errno, "Cannot mark a descriptor close-on-exec");
    }
}

}  // namespace vintrel

#include "core/platform/SecureRandom.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

#include "core/platform/Error.h"

namespace vintrel {

Bytes secureRandomBytes(std::size_t count) {
    Bytes bytes(count);
    if (count == 0) return bytes;
    if (count > static_cast<std::size_t>(INT_MAX) || RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        const unsigned long code = ERR_get_error();
        char text[256] = "the secure random generator failed";
        if (code != 0) ERR_error_string_n(code, text, sizeof text);
        throw SystemError("openssl", static_cast<int>(code & INT_MAX), text);
    }
    return bytes;
}

}  // namespace vintrel

#include "core/platform/SecureRandom.h"

#include <sys/random.h>

#include <cerrno>

#include "core/platform/Error.h"

namespace vintrel {

Bytes secureRandomBytes(std::size_t count) {
    // The kernel's generator, the one OpenSSL seeds its own from: drawing through OpenSSL would
    // set up its providers and random generator at start-up (the control server draws its access
    // token then), about 2 MiB of libcrypto and heap a tray program otherwise never touches.
    // Without flags getrandom waits until the kernel's generator is seeded, so the bytes are never
    // predictable.
    return drawSecureRandomBytes(count, [](std::uint8_t* buffer, std::size_t size) -> long {
        const auto drawn = ::getrandom(buffer, size, 0);
        return drawn < 0 ? -errno : static_cast<long>(drawn);
    });
}

Bytes drawSecureRandomBytes(std::size_t count, const RandomDraw& draw) {
    Bytes bytes(count);
    // A signal or a large request can end a draw early; the rest is drawn again.
    std::size_t filled = 0;
    while (filled < count) {
        const long drawn = draw(bytes.data() + filled, count - filled);
        if (drawn == -EINTR) continue;
        if (drawn < 0) throw SystemError::fromErrno(static_cast<int>(-drawn), "getrandom");
        filled += static_cast<std::size_t>(drawn);
    }
    return bytes;
}

}  // namespace vintrel

#pragma once

namespace vintrel {

// A running watch on the keyring that calls back when its items may have changed. Destroying it
// ends the watch; no callback runs after the destructor returns.
class SecretChangeWatch {
public:
    virtual ~SecretChangeWatch() = default;
    // Whether changes are still being watched; false once the watch has lost its connection, after
    // which nothing is reported any more. Safe from any thread.
    virtual bool active() const = 0;
};

}  // namespace vintrel

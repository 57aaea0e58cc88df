#pragma once

#include <string>

#include "core/platform/Error.h"

namespace vintrel {

// A shared library mapped at run time (dlopen, its symbols kept local) and never unloaded, so that the
// functions resolved from it stay valid for the life of the process.
class SharedLibrary {
public:
    // Loads soname. Failures throw SystemError(domain, code) naming the library as role ("The HTTP
    // library"), soname and the loader's reason.
    SharedLibrary(const char* soname, std::string domain, int code, std::string role);

    // Sets function to the library's symbol; throws as above naming a missing symbol.
    template <typename Function>
    void resolve(const char* symbol, Function& function) const {
        function = reinterpret_cast<Function>(address(symbol));
    }

private:
    void* address(const char* symbol) const;
    SystemError failure(const std::string& what) const;

    std::string soname_;
    std::string domain_;
    int code_;
    std::string role_;
    void* handle_ = nullptr;
};

}  // namespace vintrel

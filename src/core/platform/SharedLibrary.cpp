#include "core/platform/SharedLibrary.h"

#include <dlfcn.h>

#include <utility>

namespace vintrel {

SharedLibrary::SharedLibrary(const char* soname, std::string domain, int code, std::string role)
    : soname_(soname), domain_(std::move(domain)), code_(code), role_(std::move(role)) {
    // Local: the library's symbols must not satisfy look-ups of anything loaded later.
    handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw failure("could not be loaded");
}

void* SharedLibrary::address(const char* symbol) const {
    dlerror();  // a stale message must not be taken for this look-up's
    void* found = dlsym(handle_, symbol);
    if (found == nullptr) throw failure(std::string("lacks ") + symbol);
    return found;
}

SystemError SharedLibrary::failure(const std::string& what) const {
    const char* reason = dlerror();
    return SystemError(domain_, code_,
                       role_ + " " + soname_ + " " + what + ": " + (reason != nullptr ? reason : "no reason given"));
}

}  // namespace vintrel

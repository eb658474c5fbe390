// Loading the client library with dlopen.
#ifndef _WIN32

#include <dlfcn.h>

#include "source/FirebirdLibrary.h"

namespace mig {

void* openSharedLibrary(const std::string& name, std::string& error) {
    void* lib = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = dlerror();
        error = why ? why : "unknown error";
    }
    return lib;
}

void* sharedLibrarySymbol(void* library, const char* symbol) {
    return dlsym(library, symbol);
}

}  // namespace mig

#endif

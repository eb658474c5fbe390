// Loading the client library with dlopen.
#ifndef _WIN32

#include <dlfcn.h>
#include <link.h>

#include "paradox/PathText.h"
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

// A bare name goes through the loader's cache and configured folders, which are not followed
// here: the loader's own message names the file it found.
std::filesystem::path sharedLibraryFile(const std::string& name) {
    if (name.find('/') == std::string::npos) return {};
    return pdx::pathFromUtf8(name);
}

std::filesystem::path loadedLibraryFile(void* library) {
    link_map* map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
        return {};
    return pdx::pathFromUtf8(map->l_name);
}

}  // namespace mig

#endif

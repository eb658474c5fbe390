// Loading the client library with dlopen.
#ifndef _WIN32

#include <dlfcn.h>
#include <langinfo.h>
#include <link.h>
#include <locale.h>

#include <cstring>

#include "base/Messages.h"
#include "base/PathText.h"
#include "source/FirebirdLibrary.h"

namespace mig {

namespace {

// A locale whose character type is UTF-8, made once; null where the system has none.
locale_t utf8CharacterType() {
    static const locale_t made = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
        return l != nullptr ? l : newlocale(LC_CTYPE_MASK, "en_US.UTF-8", nullptr);
    }();
    return made;
}

}  // namespace

Utf8ClientTexts::Utf8ClientTexts() {
    const char* codeset = nl_langinfo(CODESET);
    if (codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0) return;
    const locale_t utf8 = utf8CharacterType();
    if (utf8 != nullptr) previous_ = uselocale(utf8);
}

Utf8ClientTexts::~Utf8ClientTexts() {
    if (previous_ != nullptr) uselocale(static_cast<locale_t>(previous_));
}

void* openSharedLibrary(const std::string& name, std::string& error) {
    void* lib = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = dlerror();
        error = why ? std::string(why) : base::format(msg::UnknownError);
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
    return base::pathFromUtf8(name);
}

std::filesystem::path loadedLibraryFile(void* library) {
    link_map* map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
        return {};
    return base::pathFromUtf8(map->l_name);
}

}  // namespace mig

#endif

/*
 * Wraps one dlopen handle: Load opens it, Symbol looks names up in it and Unload closes it, after
 * which pointers from Symbol must not be used. Failures leave their text in fLastError.
 */
#include "platform/os/DynamicLibrary.h"

#include <dlfcn.h>

namespace quor::os {

bool TDynamicLibrary::Load(const std::string& path) {
    // The old library goes first, so a failed Load leaves none loaded.
    Unload();
    fLastError.clear();
    if (path.empty()) {
        fLastError = "empty library path";
        return false;
    }
    // dlopen searches the library path for a name without "/".
    std::string p = path.find('/') == std::string::npos ? "./" + path : path;
    fHandle = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!fHandle) {
        const char* e = dlerror();
        fLastError = e ? e : "cannot load " + path;
        return false;
    }
    fPath = path;
    return true;
}

void TDynamicLibrary::Unload() {
    if (fHandle) dlclose(fHandle);
    fHandle = nullptr;
    fPath.clear();
}

void* TDynamicLibrary::Symbol(const std::string& name) const {
    if (!fHandle) return nullptr;
    // Clears any older error, so that the text read below belongs to this dlsym.
    dlerror();
    void* s = dlsym(fHandle, name.c_str());
    if (!s) {
        const char* e = dlerror();
        fLastError = e ? e : "missing symbol " + name;
    }
    return s;
}

}  // namespace quor::os

#pragma once
// Loading a shared library by path and finding its entries (dlopen/dlsym). The path is used as
// given: no search through the library path, so a relative or bare name never picks up a
// library from elsewhere.
#include <string>

namespace quor::os {

class TDynamicLibrary {
public:
    TDynamicLibrary() = default;
    ~TDynamicLibrary() { Unload(); }
    TDynamicLibrary(const TDynamicLibrary&) = delete;
    TDynamicLibrary& operator=(const TDynamicLibrary&) = delete;

    // Loads the library at an absolute or relative path (a name without "/" is taken relative
    // to the current directory, never searched for). False with LastError() set on failure.
    bool Load(const std::string& path);
    // Unloads when loaded.
    void Unload();
    bool Loaded() const { return fHandle != nullptr; }
    // The address of an exported symbol; null when missing or not loaded.
    void* Symbol(const std::string& name) const;
    template <class F>
    F Entry(const std::string& name) const {
        return reinterpret_cast<F>(Symbol(name));
    }
    const std::string& LastError() const { return fLastError; }
    const std::string& Path() const { return fPath; }

private:
    void* fHandle = nullptr;
    std::string fPath;
    mutable std::string fLastError;
};

}  // namespace quor::os

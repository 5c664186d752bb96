#pragma once
// Values of the current user's registry keys, read from a per-user ini file (nothing writes it):
// $XDG_CONFIG_HOME/quorvane/registry.ini (default ~/.config/quorvane/registry.ini), one section per
// key named by its path below HKEY_CURRENT_USER ("[Software\QUORVANE\Pavilex]"). Key and value
// names are compared without regard to case, as in the registry.
#include <map>
#include <stdexcept>
#include <string>

namespace quor::os {

class ERegistryException : public std::runtime_error {
public:
    explicit ERegistryException(const std::string& msg) : std::runtime_error(msg) {}
    std::string Message() const { return what(); }
};

std::string UserRegistryFile();

class TUserRegistry {
public:
    // Key: "\Software\QUORVANE\Pavilex" (leading "\" optional). False when the key is missing.
    bool OpenKeyReadOnly(const std::string& Key);
    void CloseKey();
    bool ValueExists(const std::string& Name) const;
    // A value that is not a whole number raises ERegistryException, as a value of another type.
    int32_t ReadInteger(const std::string& Name) const;
    std::string ReadString(const std::string& Name) const;

private:
    std::map<std::string, std::string> values_;  // folded name -> value
    bool open_ = false;
};

}  // namespace quor::os

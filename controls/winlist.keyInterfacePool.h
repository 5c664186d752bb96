#pragma once
// Maps text keys to interfaces for callers that key list rows by interface.

#include <map>
#include <memory>
#include <string>

#include "base/System.h"

namespace quor {

class TKeyInterfacePool : public TComponent {
public:
    explicit TKeyInterfacePool(TComponent* AOwner) : TComponent(AOwner) {}
    // EListError for a key that is present already.
    void AddKey(const std::string& aKey, std::shared_ptr<IInterface> aKeyInterface);
    // Null for an unknown key.
    std::shared_ptr<IInterface> GetKey(const std::string& aKey) const;

private:
    std::map<std::string, std::shared_ptr<IInterface>> fKeyToInfoDict;
};

}  // namespace quor

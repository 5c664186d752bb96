/*
 * Stores and finds shared interfaces under text keys in an ordered map; a failed duplicate insert
 * leaves the entry that was there first untouched.
 */
#include "controls/winlist.keyInterfacePool.h"

#include "files/objlist.h"

namespace quor {

void TKeyInterfacePool::AddKey(const std::string& aKey, std::shared_ptr<IInterface> aKeyInterface) {
    if (!fKeyToInfoDict.emplace(aKey, std::move(aKeyInterface)).second) throw EListError("Duplicates not allowed");
}

std::shared_ptr<IInterface> TKeyInterfacePool::GetKey(const std::string& aKey) const {
    auto it = fKeyToInfoDict.find(aKey);
    return it == fKeyToInfoDict.end() ? nullptr : it->second;
}

}  // namespace quor

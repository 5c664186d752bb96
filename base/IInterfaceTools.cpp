/*
 * Looks up an interface by its GUID and casts the object to it, without counting references.
 */
#include "base/IInterfaceTools.h"

namespace quor {

HRESULT TNoRefCountedObject::QueryInterface(const TGUID& IID, void*& Obj) {
    Obj = nullptr;
    PTypeInfo intf = InterfaceTypeInfo(IID);
    if (intf && intf->CastFromObject) Obj = intf->CastFromObject(this);
    return Obj ? S_OK : E_NOINTERFACE;
}

}  // namespace quor

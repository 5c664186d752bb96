#pragma once
// Objects that implement interfaces without reference counting: whoever creates one frees it,
// whatever interface references exist.

#include <memory>

#include "base/Rtti.Reflection.h"

namespace quor {

class TNoRefCountedObject : public TObject, public IUnknown {
public:
    // 0 and the interface when this object implements IID (an interface with a description),
    // else E_NOINTERFACE.
    HRESULT QueryInterface(const TGUID& IID, void*& Obj) override;
    std::int32_t _AddRef() override { return -1; }
    std::int32_t _Release() override { return -1; }

    // An interface reference that does not own the object: dropping it changes nothing.
    template <class I>
    std::shared_ptr<I> AsInterface() {
        TypeInfo<I>();
        I* intf = dynamic_cast<I*>(this);
        if (!intf) return nullptr;
        return std::shared_ptr<I>(intf, [](I*) {});
    }
};

}  // namespace quor

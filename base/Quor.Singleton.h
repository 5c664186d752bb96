#pragma once
// One process-wide instance per class, created on first use and published atomically, so that
// concurrent first callers end up with the same object.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/Rtti.Reflection.h"
#include "base/winlog.h"

namespace quor {

template <class T>
class TSingleton {
public:
    static T& Instance() {
        (void)&fClassDestructor;  // frees the instance when the process finalises
        if (T* existing = Get()) return *existing;
        // Built through T's first constructor, with as many empty arguments as it takes.
        const TRttiMethod* ctor = GetConstructorMethod(TypeInfo<T>());
        if (!ctor) throw EInsufficientRtti("TSingleton<" + TypeNameOf(typeid(T)) + ">: no constructor");
        std::shared_ptr<T> created = std::dynamic_pointer_cast<T>(
            ctor->Invoke(std::vector<TValue>(static_cast<std::size_t>(ctor->ParamCount))));
        if (!created) throw EInvalidCast();
        auto* holder = new std::shared_ptr<T>(std::move(created));
        std::shared_ptr<T>* expected = nullptr;
        if (!fInstance.compare_exchange_strong(expected, holder)) delete holder;  // lost the race
        return *Get();
    }

    static void FreeResources() { delete fInstance.exchange(nullptr); }

private:
    static T* Get() {
        auto* holder = fInstance.load();
        return holder ? holder->get() : nullptr;
    }

    struct TClassDestructor {
        ~TClassDestructor() {
            if (!fInstance.load()) return;
            std::string name = "TSingleton<" + TypeNameOf(typeid(T)) + ">";
            TraceFinalizationStart(name, 1);
            FreeResources();
            TraceFinalizationEnd(name);
        }
    };

    static inline std::atomic<std::shared_ptr<T>*> fInstance{nullptr};
    static inline TClassDestructor fClassDestructor;
};

}  // namespace quor

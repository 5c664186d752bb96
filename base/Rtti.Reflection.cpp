/*
 * Keeps one process-wide table of type descriptions, keyed by C++ type and guarded by a mutex.
 * Descriptions built by the header's templates enter through Register, and lookups by type or
 * interface GUID return pointers to the stored ones. Entries are never removed, so those pointers
 * stay valid. GetConstructorMethod then picks a factory for Invoke to run.
 */
#include "base/Rtti.Reflection.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/os/StackTrace.h"

namespace quor {

std::shared_ptr<TObject> TRttiMethod::Invoke(const std::vector<TValue>& Args) const {
    if (static_cast<int>(Args.size()) != ParamCount)
        throw EInvalidOpException("Parameter count mismatch");
    return Code(Args);
}

std::string TypeNameOf(const std::type_info& type) {
    std::string name = DemangleSymbol(type.name());
    // Has to come first: left in, the space inside this text would act as a boundary below and
    // "(anonymous" would stay in the name.
    for (std::size_t at; (at = name.find("(anonymous namespace)::")) != std::string::npos;)
        name.erase(at, 23);
    // Drop every namespace qualification ("quor::TList<quor::TGUID>" -> "TList<TGUID>").
    std::string result;
    std::size_t start = 0;
    // Runs one step past the end to flush the last part: "quor::TGUID" holds no boundary character
    // and is shortened only at i == size.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        bool boundary = i == name.size() || name[i] == '<' || name[i] == '>' || name[i] == ',' ||
                        name[i] == ' ' || name[i] == '*' || name[i] == '&';
        if (!boundary) continue;
        std::string part = name.substr(start, i - start);
        auto colons = part.rfind("::");
        result += colons == std::string::npos ? part : part.substr(colons + 2);
        if (i < name.size()) result += name[i];
        start = i + 1;
    }
    return result;
}

namespace {

// The one type-information context of the process.
struct TRegistry {
    std::mutex lock;
    std::map<std::type_index, std::unique_ptr<TTypeInfo>> types;
};

TRegistry& Registry() {
    static TRegistry* registry = new TRegistry;  // lives to the end of the process
    return *registry;
}

// Counting does nothing and every query fails; shared by everyone, never freed.
class TDefaultInterface final : public IUnknown {
public:
    HRESULT QueryInterface(const TGUID&, void*& Obj) override {
        Obj = nullptr;
        return E_NOINTERFACE;
    }
    std::int32_t _AddRef() override { return -1; }
    std::int32_t _Release() override { return -1; }
};

}  // namespace

namespace rtti_detail {

TTypeInfo* Register(TTypeInfo info) {
    auto& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // The first description of a type wins; a later one is dropped, so constructors already
    // prepended survive.
    auto& slot = r.types[info.Type];
    if (!slot) slot = std::make_unique<TTypeInfo>(std::move(info));
    return slot.get();
}

TTypeInfo* Find(std::type_index type) {
    auto& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.types.find(type);
    return it == r.types.end() ? nullptr : it->second.get();
}

PTypeInfo FindInterface(const TGUID& iid) {
    auto& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const auto& [type, info] : r.types)
        if (info->Kind == TTypeKind::tkInterface && info->Guid == iid) return info.get();
    return nullptr;
}

void PrependMethod(std::type_index type, TRttiMethod method) {
    auto& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // at() throws for a type without a description, which is why RegisterConstructor calls
    // TypeInfo first.
    auto& info = r.types.at(type);
    // The newest constructor becomes the one GetConstructorMethod finds; inserting shifts the
    // vector, so TRttiMethod pointers fetched earlier become invalid.
    info->Methods.insert(info->Methods.begin(), std::move(method));
}

}  // namespace rtti_detail

const TRttiMethod* GetConstructorMethod(PTypeInfo TypeInfo) {
    if (!TypeInfo) return nullptr;
    for (const auto& m : TypeInfo->Methods)
        if (m.IsConstructor) return &m;
    return nullptr;
}

void GetDefaultInterface(std::shared_ptr<IUnknown>& Intf) {
    static TDefaultInterface* instance = new TDefaultInterface;
    // The empty deleter keeps the static instance alive when the last shared_ptr goes.
    Intf = std::shared_ptr<IUnknown>(instance, [](IUnknown*) {});
}

}  // namespace quor

#pragma once
// What the article conversions ask of their surroundings, for tests: the supplier "ABC" is known,
// the global default residual length lives in a variable and its save can be made to fail.
#include "articles/st_main.kfmConverter.h"
#include "base/Quor.Dependency.Container.h"

namespace quor::test {

class KnownSuppliers : public TObject, public IArticleSupplierFacts {
public:
    bool SupplierFileExists() override { return true; }
    bool FindSupplier(const std::string& key, TArticleSupplierFacts&) override { return key == "ABC"; }
    int32_t SupplierCount() override { return 1; }
};

struct ConvertEnv {
    float globalDefault = 12.5f;
    bool saveFails = false;
    ConvertEnv() {
        TQuorDIContainer::Instance().RegisterComponent<KnownSuppliers>().Implements<IArticleSupplierFacts>();
        KfmDefaultResidualLengthReader = [this] { return globalDefault; };
        KfmDefaultResidualLengthWriter = [this](float v) {
            if (saveFails) throw Exception("disk full");
            globalDefault = v;
        };
    }
    ~ConvertEnv() {
        TQuorDIContainer::Instance().UnregisterInterface<IArticleSupplierFacts>();
        KfmDefaultResidualLengthReader = nullptr;
        KfmDefaultResidualLengthWriter = nullptr;
    }
    ConvertEnv(const ConvertEnv&) = delete;
    ConvertEnv& operator=(const ConvertEnv&) = delete;
};

// The offset in the 732-byte record of a byte of the 708-byte record; -1 for the new tail.
inline int32_t Off90(std::size_t off708) {
    for (const auto& b : Kfm90Blocks)
        if (static_cast<int32_t>(off708) >= b.Offset708 && static_cast<int32_t>(off708) < b.Offset708 + b.Width)
            return b.Offset90 + static_cast<int32_t>(off708) - b.Offset708;
    return -1;
}

}  // namespace quor::test

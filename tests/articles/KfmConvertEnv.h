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

}  // namespace quor::test

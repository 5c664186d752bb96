/*
 * Lets a list source get its model through a factory that can be exchanged at run time. A caller
 * fetches the factory, passes the source with its class and then loads or reloads the model it
 * receives, if there is one.
 */
#pragma once
// Model factory of the list sources; the only factory here gives no model.

#include <memory>
#include <typeinfo>

#include "base/System.h"

namespace quor {

// The forward declaration is enough, because the interfaces only pass pointers to it.
class TQuorBaseListSource;

class IWinlistSrcModel : public virtual IInterface {
public:
    static constexpr TGUID IID = "{0BCA7F1F-33AE-42FC-9664-DC171E921AEA}"_guid;
    virtual void Load(TQuorBaseListSource* aSource) = 0;
    virtual void Reload(TQuorBaseListSource* aSource) = 0;
};

class IWinListSourceModelFactoryIF : public virtual IInterface {
public:
    static constexpr TGUID IID = "{3846763C-BD88-482D-9308-465EAF68B4A4}"_guid;
    virtual std::shared_ptr<IWinlistSrcModel> CreateModel(const std::type_info& aSourceClass,
                                                          TQuorBaseListSource* aSource) = 0;
};

class TWinListSourceModeDummyFactory : public TObject, public IWinListSourceModelFactoryIF {
public:
    // Gives null for every class and source, so callers have to cope without a model.
    std::shared_ptr<IWinlistSrcModel> CreateModel(const std::type_info&, TQuorBaseListSource*) override {
        return nullptr;
    }
};

// The process-wide factory (the dummy unless replaced).
std::shared_ptr<IWinListSourceModelFactoryIF> WinListSourceModelFactory();
void SetWinListSourceModelFactory(std::shared_ptr<IWinListSourceModelFactoryIF> aFactory);

}  // namespace quor

/*
 * Keeps the process-wide factory in a function-local static, which is built with the dummy on the
 * first access, whatever the order of static initialisation.
 */
#include "controls/winlistsrc.ModelFactoryIF.h"

namespace quor {

namespace {
std::shared_ptr<IWinListSourceModelFactoryIF>& FactoryRef() {
    static std::shared_ptr<IWinListSourceModelFactoryIF> factory = std::make_shared<TWinListSourceModeDummyFactory>();
    return factory;
}
}  // namespace

std::shared_ptr<IWinListSourceModelFactoryIF> WinListSourceModelFactory() { return FactoryRef(); }

void SetWinListSourceModelFactory(std::shared_ptr<IWinListSourceModelFactoryIF> aFactory) {
    // Null puts a fresh dummy back, so the getter has a factory to return.
    FactoryRef() = aFactory ? std::move(aFactory) : std::make_shared<TWinListSourceModeDummyFactory>();
}

}  // namespace quor

/*
 * Puts the do-nothing drawing factory into the shared dependency container in place of an earlier
 * registration, and resolves the factory from there for callers.
 */
#include "controls/WinList.OGLStub.h"

#include "base/Quor.Dependency.Container.h"

namespace quor {

void TOGLDummyStubFactory::InitializeDIContainer() {
    TQuorDIContainer& c = TQuorDIContainer::Instance();
    c.UnregisterInterface<IOGLStubFactory>();
    c.RegisterComponent<TOGLDummyStubFactory>().Implements<IOGLStubFactory>().AsSingleton();
}

std::shared_ptr<IOGLStubFactory> ResolveOGLStubFactory() {
    return TQuorDIContainer::Instance().Resolve<IOGLStubFactory>();
}

}  // namespace quor

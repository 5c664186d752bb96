/*
 * Checks that asking for a service nobody registered gives null rather than an error, and that
 * both interfaces keep their fixed GUIDs.
 */
#include <gtest/gtest.h>

#include "base/Quor.Dependency.Container.h"
#include "base/REDerevevad.ICrashReportProvider.h"
#include "base/SettingsResourceProvider.intf.h"

namespace quor {
namespace {

// Neither program registers these providers: a resolve answers null.
TEST(ServiceInterfaces, UnregisteredProvidersResolveToNull) {
    // A local container starts empty, so registrations made in the shared instance by other tests
    // cannot affect the result.
    TQuorDIContainer container;
    EXPECT_EQ(container.Resolve<ICrashReportProvider>(), nullptr);
    EXPECT_EQ(container.Resolve<ISettingsResourceProvider>(), nullptr);
    EXPECT_EQ(TypeInfo<ICrashReportProvider>()->Guid.ToString(), "{90A0C861-2734-446E-A6FF-4E9C9486A1C0}");
    EXPECT_EQ(TypeInfo<ISettingsResourceProvider>()->Guid.ToString(),
              "{33B8A652-1129-47E7-88CE-20CE469DB065}");
}

}  // namespace
}  // namespace quor

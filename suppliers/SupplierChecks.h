#pragma once
// Whether a supplier key may be used, alone or beside a base supplier: forbidden suppliers of the
// current company, the always-excluded keys, standalone and independent base suppliers, and
// suppliers hidden in supplier.xml. Answers are cached for the process.
#include <functional>
#include <string>

namespace quor {

// The hook through which framework code asks whether a supplier is forbidden; the checks install
// IsSupplierForbidden into it at start-up (InitSupplierChecks).
using TSupplierForbiddenHook = std::function<bool(const std::string& aSupplierKey)>;
extern TSupplierForbiddenHook SupplierForbiddenHook;

bool IsSupplierForbidden(const std::string& aSupplierKey);
bool IsSupplierAllowed(bool aAllowOtherSupplier, const std::string& aBaseSupplierKey, const std::string& aSupplierKey);
bool IsSupplierExcluded(const std::string& aSupplierKey);
bool IsSupplierVisible(const std::string& aSupplierKey);
bool IsKnownSupplier(const std::string& aSupplierKey);
void BuildKnownSupplierSet();
// The supplier file calls this when it adds the independent supplier.
void MarkKnownSupplierSetStale();

// Installs the hook and empties the cache and the known-supplier set.
void InitSupplierChecks();
// Empties the cache and the set (tests, and a host that switches installations).
void ClearSupplierChecks();

}  // namespace quor

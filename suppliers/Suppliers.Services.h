#pragma once
// Start-up of the supplier units: registers the real supplier facts and surface-colour services
// that the article layer asks through its interfaces, installs the forbidden-supplier hook and
// creates the coater-colour lock and registry. Idempotent; FinalizeSupplierServices undoes it.
namespace quor {

void InitSupplierServices();
void FinalizeSupplierServices();

}  // namespace quor

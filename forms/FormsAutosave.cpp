#include "forms/FormsAutosave.h"

namespace quor {

namespace {
TAutosaveXml* gInstalled = nullptr;
}

TAutosaveXml* FormsAutosaveXml() { return gInstalled ? gInstalled : GetAutosaveXml(); }

TAutosaveXml* SetFormsAutosaveXml(TAutosaveXml* Value) {
  TAutosaveXml* old = gInstalled;
  gInstalled = Value;
  return old;
}

}  // namespace quor

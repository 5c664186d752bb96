/*
 * Keeps one non-owning pointer that, while set, replaces the process-wide autosave document; the
 * installed root function looks it up per call, so a later switch takes effect.
 */
#include "forms/FormsAutosave.h"

#include "forms/QuorForm.h"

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

void InstallFormsAutosaveRoot() {
  SetAutosaveRoot([]() -> TQuorXMLNode* { return FormsAutosaveXml()->DocumentNode(); });
}

}  // namespace quor

#pragma once
// The autosave document that the form layer reads and writes: the user's process-wide one,
// unless a program or a test installs another.

#include "xml/AutosaveXml.h"

namespace quor {

TAutosaveXml* FormsAutosaveXml();
// Installs the document to use (null: the process-wide one again); returns the previous one.
TAutosaveXml* SetFormsAutosaveXml(TAutosaveXml* Value);
// Makes the sized forms read and write their placement in this document (program start-up).
void InstallFormsAutosaveRoot();

}  // namespace quor

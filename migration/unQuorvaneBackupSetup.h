#pragma once
// The backup wizard's hidden frame form: its timer fires once and runs the page loop; then the
// process ends.
#include <cstdint>
#include <functional>

#include "forms/QuorForm.h"
#include "platform/ui/ExtCtrls.h"

namespace quor {

class TfmQuorvaneBackupSetup : public TQuorSizedForm {
public:
    explicit TfmQuorvaneBackupSetup(TComponent* AOwner);
    std::string ClassName() const override { return "TfmQuorvaneBackupSetup"; }

    void Initialize(uint8_t aProgramLanguage);
    // Bottom-right corner onto the child's bottom-right corner.
    void CenterTo(TCustomForm* aChild);
    // Runs the four pages; answers the last modal result.
    int RunPages();

    TTimer* Timer1 = nullptr;
    // Ends the process after the page loop; tests replace it.
    std::function<void(int)> Terminate;

private:
    void Timer1Timer(TObject* Sender);
};

}  // namespace quor

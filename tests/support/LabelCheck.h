#pragma once
// Finds labels whose text does not fit: wider than the label, or (wrapped) taller than it.
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/StdCtrls.h"

namespace quor::test {

// One line per visible label below root whose text is cut: name, text, needed and given size.
inline std::vector<std::string> CutLabels(TWinControl* root) {
    std::vector<std::string> cut;
    for (int i = 0; i < root->ControlCount(); ++i) {
        TControl* c = root->Controls(i);
        if (!c->Visible()) continue;
        if (auto* label = dynamic_cast<TCustomLabel*>(c); label && !label->GetLabelText().empty()) {
            const TRect need = label->TextExtent();
            if (need.Width() > label->Width() || need.Height() > label->Height())
                cut.push_back("\"" + label->GetLabelText() + "\": needs " + std::to_string(need.Width()) + "x" +
                              std::to_string(need.Height()) + ", has " + std::to_string(label->Width()) + "x" +
                              std::to_string(label->Height()));
        }
        if (auto* child = dynamic_cast<TWinControl*>(c)) {
            const auto inner = CutLabels(child);
            cut.insert(cut.end(), inner.begin(), inner.end());
        }
    }
    return cut;
}

}  // namespace quor::test

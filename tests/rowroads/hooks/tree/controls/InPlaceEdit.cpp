#include "controls/InPlaceEdit.h"

void TInPlaceEdit::End() {
    FForm->OnClose = FSavedClose;  // break: member put back
    FForm->SetOnMouseWheel(std::move(FSavedWheel));  // break: through a setter
}

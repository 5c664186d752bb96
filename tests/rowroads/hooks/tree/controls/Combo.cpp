// What is no break: one's own handler saved and put back, a listener added and removed, another's
// handler called, tested, chained without being put back, one's own handed on to rows, a handler
// handed to a wrapper, and the spellings in comments and strings.
#include "controls/Combo.h"

void TCombo::FormClose() {
    TNotifyEvent saved = OnDropUp;
    OnDropUp = nullptr;
    Work();
    OnDropUp = saved;
    auto mine = this->OnChange;
    this->OnChange = nullptr;
    (*this).OnChange = mine;
}

void TCombo::Drop(TCustomForm* Form, TWinControl* Editor, TRow* Item, TEdit* edit) {
    fClose = Form->CloseListeners.Add([this](TObject*, TCloseAction&) { Work(); });
    fClose.Reset();
    TCloseAction action = caHide;
    if (Form->OnClose) Form->OnClose(this, action);
    TKeyEvent previous = Editor->OnKeyDown;
    Editor->OnKeyDown = [previous](TObject* S, uint16_t& K, TShiftState Sh) {
        if (previous) previous(S, K, Sh);
    };
    Item->OnCloneKeyInfo = OnCloneKeyInfo;
    OnCloneKeyInfo = Item->OnCloneKeyInfo;
    edit->OnChange = Wrapper->RegisterComp(edit, edit->OnChange);
    // auto old = Form->OnClose; Form->OnClose = old;
    Log("auto old = Form->OnClose; Form->OnClose = old;");
}

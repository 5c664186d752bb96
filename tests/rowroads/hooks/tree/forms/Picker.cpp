// A local and a lambda's capture keep the form's handler.
#include "forms/Picker.h"

void Pick(TCustomForm* Form) {
    auto old = Form->OnClose;
    Form->OnClose = nullptr;
    RunModal(Form);
    Form->OnClose = old;  // break: a local put back
}

void PickLater(TCustomForm* Form) {
    Form->OnShow = [Form, before = Form->OnClose](TObject*) {
        Form->OnClose = before;  // break: a capture put back
    };
}

void PickOwned(TCustomForm* Owner) {
    TCloseQueryEvent keep(Owner->OnCloseQuery);
    RunModal(Owner);
    Owner->OnCloseQuery = std::move(keep);  // break: a direct initialisation put back
}

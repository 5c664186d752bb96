// A member keeps the form's handlers: kept inline here, put back in the source.
#pragma once

class TInPlaceEdit : public TComponent {
 public:
  void Begin(TCustomForm* Form) {
    FForm = Form;
    FSavedClose = Form->OnClose;
    Form->OnClose = [this](TObject*, TCloseAction&) { End(); };
    FSavedWheel = Form->GetOnMouseWheel();
    Form->SetOnMouseWheel(nullptr);
  }
  void End();

 private:
  TCustomForm* FForm = nullptr;
  TCloseEvent FSavedClose;
  TMouseWheelEvent FSavedWheel;
};

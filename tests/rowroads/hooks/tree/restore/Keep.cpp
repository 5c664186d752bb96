// A record keeps the handler handed to it unnamed and puts it back when it goes.
#include "restore/Keep.h"

struct TKeepClose {
    TForm* Form;
    TCloseEvent Old;
    ~TKeepClose() { Form->OnClose = Old; }  // break: a record's member put back
};

void Run(TForm* F) {
    TKeepClose keep{F, F->OnClose};
    F->OnClose = nullptr;
    Work();
}

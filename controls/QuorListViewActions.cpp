/*
 * Runs the insert, edit, delete, copy and clipboard actions of a list view, together with the
 * controls that start them, its context menu, record dialog, printing and text export. A click on
 * a button, menu item or tool button ends in RunAction, which checks the action again and then
 * calls the view's handler or the built-in dialog, delete or clipboard code. Validity is worked
 * out in one chain, from ActionValidBase to ActionIsValid, and drives both the enabled state and
 * the menu. Questions and handlers can reload the list while a method is running, so rows are held
 * and looked up again by record before they are changed. The clipboard and the message and CAD
 * hooks are shared by the whole process.
 */
#include "controls/QuorListViewActions.h"

#include <algorithm>
#include <cstring>

#include "base/Basics.CodeTables.h"
#include "base/Basics.Screen.h"
#include "base/Basics.h"
#include "base/TextRoutines.h"
#include "controls/NamedRecord.h"
#include "controls/QuorListView.h"
#include "controls/QuorListviewNavigator.h"
#include "files/OpenArr.h"
#include "forms/CommonMessages.h"
#include "forms/QuorForm.h"
#include "forms/QuorMessageDlg.h"
#include "forms/SRProtectedControls.h"
#include "forms/WinEdits.h"
#include "forms/WinLabel.h"
#include "forms/winobj.BottomPanel.h"
#include "forms/winobj.Panels.h"
#include "forms/winobj.ScrollBox.h"
#include "forms/winobj.h"
#include "platform/os/AtomicFile.h"
#include "platform/ui/NestedLoop.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"
#include "platform/ui/Printers.h"
#include "platform/ui/SaveDialog.h"
#include "platform/ui/ToolBar.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

// ListExtrasFlag adds the print and export entries to the context menu, and ListNoCheckAllFlag
// takes its check and uncheck entries away. BuildContextMenu reads both each time it builds the
// automatic menu, so a change shows at the next popup.
bool ListExtrasFlag = false;
bool ListNoCheckAllFlag = false;
// Upper limit for the outer height of a separate record dialog, before DPI scaling.
// LayoutRecordDialog subtracts the form's frame from it to get the limit for the client area.
int32_t MaxDialogHeight = 1000;

TQuorWinDialogScrollbox::TQuorWinDialogScrollbox(TComponent* AOwner) : TQuorWinScrollBox(AOwner) {
    // With tracking on, the content moves while the thumb is dragged, not just when it is
    // released.
    HorzScrollBar().SetTracking(true);
}

namespace {

// The hook lives in a function-local static, so it exists from the first call on, even when that
// call comes from another unit's static initialisation.
TListViewMessageFunc& MessageFunc() {
    static TListViewMessageFunc f;
    return f;
}

bool SameName(const std::string& A, const std::string& B) { return ListCompareText(A, B) == 0; }

// Short-string name: at most 255 bytes, not cut inside a UTF-8 sequence.
std::string ShortName(const std::string& S) {
    if (S.size() <= 255) return S;
    // S[n] is the first byte to be dropped. If it is a continuation byte, the cut would split a
    // character, so n moves back to that character's lead byte. With 256 bytes ending in a
    // two-byte character, S[255] is a continuation byte and S[254] is not, so 254 bytes remain.
    size_t n = 255;
    while (n > 0 && (static_cast<unsigned char>(S[n]) & 0xC0) == 0x80) --n;
    return S.substr(0, n);
}

// A field of the text export: tabs and line breaks inside a text would move the columns.
std::string ExportField(const std::string& S) {
    // Each of these characters is replaced by one space, so the length stays the same. Bytes of
    // multi-byte UTF-8 characters are 0x80 or higher and cannot match.
    std::string r = S;
    for (char& c : r)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return r;
}

// UTF-8 to the ANSI code page (Windows-1252); characters it lacks become "?".
std::string ToAnsi(const std::string& S) {
    std::string out;
    size_t i = 0;
    while (i < S.size()) {
        // Utf8NextCodePoint moves i past the character it reads. The loop has no other step, so
        // its progress depends on this call.
        char32_t cp = Utf8NextCodePoint(S, i);
        uint8_t b = 0;
        if (cp < 0x80)
            out += static_cast<char>(cp);
        else if (CodePointToAnsiByte(cp, b))
            out += static_cast<char>(b);
        else
            out += '?';
    }
    return out;
}

// Gives CopyToDataClipboard a non-null address to pass for a row whose KeyInfoBlock is null.
const uint8_t cNoBlock = 0;

}  // namespace

// One clipboard for the whole process, shared by every list view. Readers tell the records apart
// by name and by the size of a key block.
std::vector<TDataClipboardRecord>& DataClipboard() {
    static std::vector<TDataClipboardRecord> clipboard;
    return clipboard;
}

void ClearDataClipboard() {
    // Swap with an empty vector so the records, their entry arrays and the storage all go.
    std::vector<TDataClipboardRecord>().swap(DataClipboard());
}

// After the swap Func holds the previous hook, which the caller can keep and put back later.
// Passing an empty function brings the standard dialogs back.
TListViewMessageFunc SetListViewMessageFunc(TListViewMessageFunc Func) {
    std::swap(MessageFunc(), Func);
    return Func;
}

// --- construction ------------------------------------------------------------------------------

TQuorListViewActions::TQuorListViewActions(TQUORBaseListView* AView) : FView(AView) {
    // Created without an owner, because the unique_ptr frees it. BuildContextMenu clears and
    // refills this one menu instead of making a new one each time.
    FAutoPopup = std::make_unique<TPopupMenu>(nullptr);
    SetBelongsTo(FAutoPopup.get(), AView);
}

TQuorListViewActions::~TQuorListViewActions() {
    // Menu items moved into the control's own menu and buttons placed on a tool bar can outlive
    // this object in their containers. The tool buttons' click handlers also capture this, so both
    // groups are removed here.
    RemovePopupMenuItems();
    FreeToolbuttons();
}

void TQuorListViewActions::RemovePopupMenuItems() {
    for (auto& [item, alive] : FPopupMenuItems) {
        // The menu may have freed the item already, in which case the raw pointer is stale and the
        // expired token says so. A living item is taken out of its parent first, so that the
        // parent keeps no pointer to deleted memory.
        if (alive.expired()) continue;
        if (item->Parent()) item->Parent()->Remove(item);
        delete item;
    }
    FPopupMenuItems.clear();
}

int TQuorListViewActions::KeyInfoSize() const { return FView->Items()->KeyInfoSize(); }

// The result is what the installed hook or the dialog returns, and callers compare it with mrYes.
// An installed hook replaces the dialog completely. Without YesNo there is just an OK button, so
// the result carries no decision.
int ListViewMessage(const std::string& Text, int DlgType, bool YesNo) {
    if (MessageFunc()) return MessageFunc()(Text, DlgType, YesNo);
    return QuorMessageDlg(Text, static_cast<TMsgDlgType>(DlgType),
                          YesNo ? MsgDlgButtons({mbYes, mbNo}) : MsgDlgButtons({mbOK}), 0,
                          YesNo ? mbYes : mbOK);
}

// For messages that need no answer: the hook's result is dropped, and the default path uses
// QuorShowNotice instead of the message dialog that ListViewMessage opens.
void ListViewNotice(const std::string& Text, int DlgType, TComponent* Owner) {
    if (MessageFunc()) {
        MessageFunc()(Text, DlgType, false);
        return;
    }
    QuorShowNotice(Text, static_cast<TMsgDlgType>(DlgType), Owner);
}

int TQuorListViewActions::Message(const std::string& Text, int DlgType, bool YesNo) {
    return ListViewMessage(Text, DlgType, YesNo);
}

// --- validity ----------------------------------------------------------------------------------

bool TQuorListViewActions::ActionValidBase(TBaseListviewActions Action) {
    // Looks at how the view is set up and ignores the selection, which ActionIsValid adds. An
    // action needs either its handler or the matching automatic mode. lva_Copy has no automatic
    // mode, so it depends on its handler alone. DontChange blocks every action here except
    // lva_CopyClipboard.
    const TQUORBaseListView& v = *FView;
    const bool change = !v.DontChange();
    switch (Action) {
        case lva_Insert: return change && (v.OnInsertAction || v.AutoItemEdit);
        case lva_Edit: return change && (v.OnEditAction || v.AutoItemEdit);
        case lva_Delete: return change && (v.OnDeleteAction || v.AutoItemEdit);
        case lva_Copy: return change && static_cast<bool>(v.OnCopyAction);
        case lva_CutClipboard: return change && (v.OnCutClipboard || v.AutoItemClipboard);
        case lva_CopyClipboard: return v.OnCopyClipboard || v.AutoItemClipboard;
        case lva_PasteClipboard:
            if (!change || !(v.OnPasteClipboard || v.AutoItemClipboard)) return false;
            // In automatic mode pasting also needs a suitable entry on the clipboard. With just a
            // handler the contents are not examined, since the handler may take its data from
            // elsewhere.
            return !v.AutoItemClipboard || DataClipboardHasPasteable();
    }
    return false;
}

// Starts from ActionValidBase and then narrows the answer. WithSelection false answers whether the
// action makes sense for this view at all, and true answers whether it can run on the rows
// selected now.
bool TQuorListViewActions::ActionIsValid(TBaseListviewActions Action, bool WithSelection) {
    if (!FView->Enabled()) return false;
    bool valid = ActionValidBase(Action);
    // The range test relies on the order of the enumeration: lva_Insert lies before it and
    // lva_PasteClipboard after it, and these two need no selected row. Edit and copy work on
    // exactly one row, the others in the range on one or more. With three rows selected, delete
    // stays valid and edit does not.
    if (valid && WithSelection && Action >= lva_Edit && Action <= lva_CopyClipboard) {
        int n = FView->ActionSelectionCount();
        valid = (Action == lva_Edit || Action == lva_Copy) ? n == 1 : n >= 1;
    }
    if (!FView->Aktiv() && (Action == lva_Insert || Action == lva_Edit || Action == lva_PasteClipboard)) valid = false;
    if (FView->IsReadOnly() && Action != lva_Copy && Action != lva_CopyClipboard) valid = false;
    // The handler is asked last, and just for an action that has passed the tests so far. It can
    // therefore forbid an action but cannot revive one that was already ruled out.
    if (valid && FView->OnActionValid) FView->OnActionValid(FView, FView->Selected(), Action, valid);
    return valid;
}

bool TQuorListViewActions::ActionIsPresent(TBaseListviewActions Action) {
    if (FView->IsDesigning()) return true;
    // Asked without the selection, so that a control does not disappear merely because no row is
    // selected. At design time each action counts as present.
    return ActionIsValid(Action, false);
}

void TQuorListViewActions::UpdateActionControls() {
    // A handler assigned after the tool bar was filled changes the mask, and the buttons are then
    // rebuilt. FInUpdateToolbar stops this from starting again when UpdateToolbar refreshes the
    // controls itself.
    if (Toolbar() && !FInUpdateToolbar && HandlerMask() != FToolbarHandlers) UpdateToolbar();
    for (int a = 0; a < ListViewActionCount; ++a) {
        bool v = ActionIsValid(static_cast<TBaseListviewActions>(a), true);
        // The state is set only where it differs, which avoids needless repainting on a refresh
        // that runs after every action.
        if (FButtons[a] && FButtons[a]->Enabled() != v) FButtons[a]->SetEnabled(v);
        if (FMenus[a] && FMenus[a]->Enabled() != v) FMenus[a]->SetEnabled(v);
        if (TToolButton* t = ToolButton(static_cast<TBaseListviewActions>(a)); t && t->Enabled() != v)
            t->SetEnabled(v);
    }
}

// --- tool bar ----------------------------------------------------------------------------------

unsigned TQuorListViewActions::HandlerMask() const {
    const TQUORBaseListView& v = *FView;
    // The entries must stay in the order of the enumeration, because the position becomes the bit
    // number. AutoItemEdit alone sets bits 0 to 2, which gives 7, and AutoItemClipboard alone sets
    // bits 4 to 6, which gives 112. DontChange and the clipboard's contents have no influence on
    // the mask.
    const bool handled[ListViewActionCount] = {
        v.OnInsertAction || v.AutoItemEdit,      v.OnEditAction || v.AutoItemEdit,
        v.OnDeleteAction || v.AutoItemEdit,      static_cast<bool>(v.OnCopyAction),
        v.OnCutClipboard || v.AutoItemClipboard, v.OnCopyClipboard || v.AutoItemClipboard,
        v.OnPasteClipboard || v.AutoItemClipboard};
    unsigned mask = 0;
    for (int a = 0; a < ListViewActionCount; ++a)
        if (handled[a]) mask |= 1u << a;
    return mask;
}

// The bar belongs to someone else and may be freed first. The token reveals that, so FToolbar
// itself should be read through this method.
TToolBar* TQuorListViewActions::Toolbar() const { return FToolbarAlive.expired() ? nullptr : FToolbar; }

TToolButton* TQuorListViewActions::ToolButton(TBaseListviewActions Action) const {
    return FToolbuttonsAlive[Action].expired() ? nullptr : FToolbuttons[Action];
}

void TQuorListViewActions::SetToolbar(TToolBar* Value) {
    if (Value == Toolbar()) return;
    // The old bar's buttons go before the pointer changes. A null Value also passes through
    // UpdateToolbar, which then records the mask and returns.
    FreeToolbuttons();
    FToolbar = Value;
    FToolbarAlive = Value ? Value->AliveToken() : std::weak_ptr<void>{};
    UpdateToolbar();
}

void TQuorListViewActions::FreeToolbuttons() {
    for (int a = 0; a < ListViewActionCount; ++a) {
        // ToolButton returns null for a button that its bar has already freed, and deleting null
        // does nothing. Pointer and token are then reset together, so the pair cannot disagree.
        delete ToolButton(static_cast<TBaseListviewActions>(a));
        FToolbuttons[a] = nullptr;
        FToolbuttonsAlive[a].reset();
    }
}

void TQuorListViewActions::UpdateToolbar() {
    FreeToolbuttons();
    // Recorded even when there is no bar, as the state that UpdateActionControls compares with
    // later.
    FToolbarHandlers = HandlerMask();
    TToolBar* bar = Toolbar();
    if (!bar) return;
    // Stays set until the refresh at the end is over, because that refresh may lead back into
    // UpdateActionControls while the buttons are still being made.
    FInUpdateToolbar = true;
    for (int a = 0; a < ListViewActionCount; ++a) {
        auto action = static_cast<TBaseListviewActions>(a);
        if (!ActionIsValid(action, false)) continue;
        std::string caption;
        // Removes the accelerator marks from the menu caption, so "&Neu" becomes "Neu" on the
        // button and in its hint.
        for (char ch : FView->Captions[a])
            if (ch != '&') caption += ch;
        auto* b = new TToolButton(bar);
        b->SetCaption(caption);
        b->SetHint(caption);
        b->SetShowHint(true);
        // The action's number is also the image index, so the bar's image list must hold its
        // pictures in the order of the actions.
        b->SetImageIndex(a);
        b->SetTag(a);
        b->OnClick = [this](TObject* Sender) { ActionControlClick(Sender); };
        b->SetParent(bar);
        FToolbuttons[a] = b;
        FToolbuttonsAlive[a] = b->AliveToken();
    }
    // The buttons were chosen without looking at the selection. This call gives them the enabled
    // state that fits the rows selected now.
    FView->UpdateActionControls();
    FInUpdateToolbar = false;
}

// Keeps a plain pointer to a button owned elsewhere and takes over its OnClick. The navigator is
// rebuilt because a change of buttons affects what it has to show.
void TQuorListViewActions::SetButton(TBaseListviewActions Action, TQuorWinBitBtn* Value) {
    if (FButtons[Action] == Value) return;
    FButtons[Action] = Value;
    if (Value) {
        Value->SetTag(Action);
        Value->OnClick = [this](TObject* Sender) { ActionControlClick(Sender); };
    }
    if (FView->Navigator()) FView->Navigator()->RebuildButtons();
    FView->UpdateActionControls();
}

void TQuorListViewActions::SetMenu(TBaseListviewActions Action, TMenuItem* Value) {
    if (FMenus[Action] == Value) return;
    FMenus[Action] = Value;
    if (Value) {
        Value->SetTag(Action);
        Value->OnClick = [this](TObject* Sender) { ActionControlClick(Sender); };
    }
    FView->UpdateActionControls();
}

void TQuorListViewActions::ActionControlClick(TObject* Sender) {
    // The action is found by comparing the sender's address with the stored controls, not by its
    // Tag. Empty slots are tested first, so a null sender matches nothing. A sender that is not
    // found is ignored.
    for (int a = 0; a < ListViewActionCount; ++a)
        if ((FButtons[a] && Sender == FButtons[a]) || (FMenus[a] && Sender == FMenus[a]) ||
            (Sender && Sender == ToolButton(static_cast<TBaseListviewActions>(a)))) {
            RunAction(static_cast<TBaseListviewActions>(a));
            return;
        }
}

// --- running -----------------------------------------------------------------------------------

void TQuorListViewActions::FocusView() {
    if (ControlIsVisible(FView) && FView->Enabled() && FView->CanFocus()) FView->SetFocus();
}

// Single entry for running an action. The flag is kept per action: a second click on delete while
// its question is open is ignored, but cutting may still start lva_Delete from inside its own run.
void TQuorListViewActions::RunAction(TBaseListviewActions Action) {
    if (FInAction[Action]) return;
    FInAction[Action] = true;
    struct Guard {
        TQuorListViewActions* Self;
        TBaseListviewActions Action;
        // Clears the flag when a handler throws. Otherwise the action would stay blocked for the
        // rest of the view's life.
        ~Guard() { Self->FInAction[Action] = false; }
    } guard{this, Action};
    auto calls = FView->CallGuard();
    // Checked again at the moment of running, since the state of a button or menu may be older
    // than the last change, and callers can reach this method without a control.
    if (ActionIsValid(Action, true)) {
        LogControlEvent(FView, BaseListviewActionName(Action));
        TQUORBaseListItem* sel = FView->Selected();
        switch (Action) {
            case lva_Insert:
                // A MaxItems of 0 or less means no limit. With a limit of 20 and 20 rows the user
                // gets the notice and neither the handler nor the dialog is started.
                if (FView->MaxItems > 0 && FView->Items()->count() >= FView->MaxItems) {
                    Message(TranslateText("Es können keine weiteren Einträge hinzugefügt werden.", 99, 8595),
                            mtInformation, false);
                    break;
                }
                // A handler takes precedence over the automatic dialog, so a view with both set
                // uses the handler.
                if (FView->OnInsertAction)
                    FView->OnInsertAction(FView);
                else if (FView->AutoItemEdit)
                    InsertLoop();
                break;
            case lva_Edit:
                if (FView->OnEditAction)
                    FView->OnEditAction(FView, sel);
                else if (FView->AutoItemEdit)
                    EditSelectedDlg();
                break;
            case lva_Delete:
                // Several selected rows go through one common question in DeleteSelected. In the
                // other cases DeleteOne asks about the focused row by name.
                if (FView->MultiSelect() && FView->SelCount() > 1)
                    DeleteSelected();
                else
                    DeleteOne();
                break;
            case lva_Copy: FView->OnCopyAction(FView, sel); break;
            case lva_CutClipboard:
                if (FView->AutoItemClipboard) {
                    // Copying must come first, because the rows are gone after the delete. The
                    // nested run checks and asks for itself: if the user answers no, the rows stay
                    // in the list and their copy stays on the clipboard.
                    CopyToDataClipboard();
                    RunAction(lva_Delete);
                } else {
                    FView->OnCutClipboard(FView, sel);
                }
                break;
            case lva_CopyClipboard:
                if (FView->AutoItemClipboard)
                    CopyToDataClipboard();
                else
                    FView->OnCopyClipboard(FView, sel);
                break;
            case lva_PasteClipboard:
                if (FView->AutoItemClipboard)
                    PasteFromDataClipboard();
                else
                    FView->OnPasteClipboard(FView);
                break;
        }
        if (!FView->DontChangeFocus) FocusView();
    }
    // Cleared before the refresh, so that a handler called from there can start the same action
    // again. The guard repeats this harmlessly on leaving.
    FInAction[Action] = false;
    FView->UpdateActionControls();
}

void TQuorListViewActions::InsertLoop() {
    FAbortInsertItemLoop = false;
    // Tells other code that inserting repeats, and holds for as long as the loop runs. Reset takes
    // it back even when the dialog throws.
    FView->IsInInsertItemLoop = FView->InsertItemLoop;
    struct Reset {
        bool& Flag;
        ~Reset() { Flag = false; }
    } reset{FView->IsInInsertItemLoop};
    // The work is done in the condition, so the dialog opens at least once. The loop ends when the
    // dialog is cancelled, when InsertItemLoop is off, after AbortEditDlg or at the limit. With
    // MaxItems 10 and 8 rows, two confirmed inserts bring the count to 10 and the loop stops.
    while (InsertItemDlg() && FView->InsertItemLoop && !FAbortInsertItemLoop &&
           (FView->MaxItems < 1 || FView->Items()->count() < FView->MaxItems)) {
    }
}

namespace {
TRecordPrint PrintRow(const TQUORBaseListItem& R) {
    // Copies everything that can identify the row later: its key, the visible texts, Data, Tag and
    // both blocks, the key block before the info block. These are copies, so later changes to the
    // row do not alter the print.
    TRecordPrint p;
    p.Key = R.RecordKey;
    p.Seen = {R.Text(), R.RightText(), R.DisplayCaption};
    p.Seen.insert(p.Seen.end(), R.SubItems().begin(), R.SubItems().end());
    p.Data = R.Data;
    p.Tag = R.Tag;
    if (const uint8_t* b = R.KeyInfoBlock()) p.Blocks.assign(b, b + R.KeyInfoSize());
    if (const uint8_t* b = R.InfoBlock()) p.Blocks.insert(p.Blocks.end(), b, b + R.InfoSize());
    return p;
}

// A row a question named, held while it is open, with what the user saw of its record.
struct TNamedListRow {
    // R must not be null, since it is dereferenced at once. PrintRow does not fill Name, which is
    // set here for the messages.
    explicit TNamedListRow(TQUORBaseListItem* R) : Row(R), Print(PrintRow(*R)) { Print.Name = R->Caption(); }
    TRowHold<TQUORBaseListItem> Row;
    TRecordPrint Print;
};

bool IsRecord(const TRecordPrint& P, const TQUORBaseListItem& R) {
    // As soon as one side has a key, the keys alone decide: a print without a key does not match a
    // row that has one, even if the texts are equal. Without keys Data and Tag must agree as well
    // as the whole print.
    if (!P.Key.empty() || !R.RecordKey.empty()) return P.Key == R.RecordKey;
    return R.Data == P.Data && R.Tag == P.Tag && P.SameRecord(PrintRow(R));
}

// The named record as the list has it now: the named row while it still is that record, else
// the one row a reload put in its place that provably is; null when none is.
TQUORBaseListItem* FindNamed(TQUORBaseListItems* Items, const TNamedListRow& N) {
    if (!Items) return nullptr;
    // The hold keeps the row readable even after it has left the list. It must both be unmarked
    // and be found in these items, because the view may meanwhile have been given another model.
    const bool inList = !N.Row->Removed() && Items->IndexOf(N.Row.get()) >= 0;
    return FindRecord<TQUORBaseListItem>(
        N.Print, N.Row->RecordKey, N.Row.get(), inList,
        [&](auto&& Visit) {
            // Walks the current rows and passes over those already taken out. The walk ends early
            // as soon as Visit returns false.
            for (int i = 0; i < Items->count(); ++i) {
                TQUORBaseListItem* r = Items->GetItem(i);
                if (r && !r->Removed() && !Visit(r)) return;
            }
        },
        [&](const TQUORBaseListItem* R) { return IsRecord(N.Print, *R); });
}
}  // namespace

// Names holds the records that were not deleted, Named is the number the question covered. If one
// of three marked rows is gone, the plural text with a count is used, and the singular text is
// kept for a question about one record.
void ListChangedNotDeleted(const std::vector<std::string>& Names, size_t Named) {
    if (Names.empty()) return;
    if (Named == 1) {
        ListViewMessage(TranslateText("Die Liste hat sich inzwischen geändert; der Eintrag \"#\" wurde nicht gelöscht.",
                                      0, 0, Names.front()),
                        mtInformation, false);
        return;
    }
    // The names, a few of them when many.
    constexpr size_t kShown = 10;
    std::string list;
    // Builds a list such as "A", "B" with at most ten names. For twelve names ten are shown,
    // followed by the ellipsis, while the count in the text still says 12.
    for (size_t i = 0; i < Names.size() && i < kShown; ++i) list += (i ? ", \"" : "\"") + Names[i] + "\"";
    if (Names.size() > kShown) list += ", …";
    ListViewMessage(TranslateText("Die Liste hat sich inzwischen geändert; # der markierten Einträge wurden nicht "
                                  "gelöscht: #",
                                  0, 0, std::to_string(Names.size()), list),
                    mtInformation, false);
}

void ListChangedNotSaved(const std::string& Name, TComponent* Owner) {
    // Uses the notice and not the message dialog, so that EditItemDlg can finish its cleanup
    // without waiting for an answer.
    ListViewNotice(TranslateText("Die Liste hat sich inzwischen geändert; die Änderung an \"#\" wurde nicht gespeichert.",
                                 0, 0, Name),
                   mtInformation, Owner);
}

void TQuorListViewActions::DeleteStep(TQUORBaseListItem* Row) {
    // The handler reads the selection too: it is the row the question named.
    if (Row && FView->Selected() != Row) FView->SetSelected(Row);
    // Changing the selection can run a handler that reloads the list, so the row is tested after
    // it. The caller must keep the row alive across this call.
    if (!Row || Row->Removed()) return;
    TQUORBaseListItem* sel = Row;
    // With a handler, deleting and reporting the change are left to it. The automatic path does
    // both here, and in that order, so that listeners see the list without the row.
    if (FView->OnDeleteAction) {
        FView->OnDeleteAction(FView, sel);
    } else if (FView->AutoItemEdit && sel) {
        FView->Items()->Delete(sel);
        FView->DoChangeItems();
    }
}

void TQuorListViewActions::SelectAfterDelete(int OldIndex) {
    // Loading the rows runs handlers that may swap the model: it is read again after each.
    int n = FView->Items()->count();
    // The count is taken before the position is used, since the row at the old index is another
    // one now. If index 4 of 5 rows was deleted, 4 rows remain and min(4, 3) picks the new last
    // row. If index 1 was deleted, the row that moved up is picked. Index 0 and an empty list
    // leave the selection as it is.
    if (OldIndex <= 0 || n == 0) return;
    auto calls = FView->CallGuard();
    TQUORBaseListItem* row = FView->Items()->GetItem(std::min(OldIndex, n - 1));
    FView->SetSelected(row);
    // The selection handler may have reloaded the rows.
    if (row && !row->Removed()) row->SetSelected(true);
}

void TQuorListViewActions::DeleteOne() {
    TQUORBaseListItem* sel = FView->Selected();
    if (!sel) return;
    // What the question names, taken before the application's caption handler runs.
    TNamedListRow named(sel);
    std::string question;
    if (FView->OnCaptionForDeletion) {
        // The handler's text is used for the question and also for a later notice, so both name
        // the record in the same words.
        named.Print.Name = FView->OnCaptionForDeletion(sel);
        question = TranslateText("Eintrag \"#\" wirklich löschen?", 99, 16261, named.Print.Name);
    } else if (FView->ShowItemCaptionOnDelete && !TrimAndCollapseSpaces(sel->Caption()).empty()) {
        question = TranslateText("Eintrag \"#\" wirklich löschen?", 99, 16261, sel->Caption());
    } else {
        question = TranslateText("Eintrag wirklich löschen?", 99, 18296);
    }
    // With DeleteRequest off the row is deleted without asking, because the second operand is not
    // evaluated then. An answer other than mrYes, such as closing the dialog, counts as no.
    if (FView->DeleteRequest && Message(question, mtConfirmation, true) != mrYes) return;
    // A reload during the question may have replaced the named row: only the record it named
    // is deleted, where the list provably still has it; otherwise the user is told.
    sel = FindNamed(FView->Items(), named);
    if (!sel) {
        ListChangedNotDeleted({named.Print.Name}, 1);
        return;
    }
    // Both values are read before the delete, since afterwards the row has no position and the
    // selection has changed.
    int oldIndex = FView->Items()->IndexOf(sel);
    int selectedBefore = FView->MultiSelect() ? FView->SelCount() : 1;
    DeleteStep(sel);
    FView->UpdateActionControls();
    FView->Invalidate();
    if (oldIndex <= 0 || FView->Items()->count() == 0) return;
    if (FView->MultiSelect()) {
        FView->DeselectAll();
        // If two or more rows were selected beforehand, the selection is left empty instead of
        // jumping to a neighbour.
        if (selectedBefore >= 2) return;
    }
    SelectAfterDelete(oldIndex);
}

// Deletes the marked rows after one common question, which is asked regardless of DeleteRequest.
// The question is answered before anything changes, and each row is then deleted on its own
// through DeleteStep.
void TQuorListViewActions::DeleteSelected() {
    int count = FView->SelCount();
    std::string question =
        TranslateText("Sollen die # markierten Einträge wirklich gelöscht werden.", 99, 201540, std::to_string(count));
    // The rows the question names, held while it is open, highest first (a reload may replace
    // them or take them away).
    std::vector<TNamedListRow> named;
    std::vector<int> indexes;
    // Runs from count - 1 down to 0. Deleting from the bottom up leaves the positions of the rows
    // still to come unchanged, and the first index collected is the highest.
    for (int i = FView->Items()->count(); i-- > 0;)
        if (FView->IsIndexSelected(i)) {
            named.emplace_back(HandOut(FView->Items()->GetItem(i)));
            indexes.push_back(i);
        }
    if (Message(question, mtConfirmation, true) != mrYes) return;
    // Handlers read the selection too. It is cleared first so that DeleteStep can present one row
    // at a time.
    FView->DeselectAll();
    // Each named record is deleted once, as the list has it when its turn comes (a handler
    // before it may have reloaded the list); a record that is gone is counted and told.
    size_t done = 0;
    std::vector<std::string> gone;
    std::vector<TQUORBaseListItem*> acted;
    for (const TNamedListRow& n : named) {
        TQUORBaseListItem* row = FindNamed(FView->Items(), n);
        // After a reload two named rows may lead to the same row in the list. The second one is
        // then reported as not deleted instead of deleting that row's record again.
        if (!row || std::find(acted.begin(), acted.end(), row) != acted.end()) {
            gone.push_back(n.Print.Name);
            continue;
        }
        // Tells handlers whether this is the first delete of the series. A record that is gone
        // does not use up the first place: if the first of three is missing, the second gets
        // lmvd_first and the third lmvd_remaining.
        MultideleteInfo = done++ == 0 ? lmvd_first : lmvd_remaining;
        // Keeps the row alive through the delete, because its Removed state is read afterwards.
        const TRowHold<TQUORBaseListItem> held(row);
        DeleteStep(row);
        // A row the step left in the list is not deleted twice; one it took out is freed (its
        // address may come back), so it is not remembered.
        if (!row->Removed()) acted.push_back(row);
    }
    // Read after the deletes, since a handler may have exchanged the model. MultideleteInfo stays
    // set during the refresh that follows, so handlers running there still see the series.
    TQUORBaseListItems* items = FView->Items();
    FView->UpdateActionControls();
    MultideleteInfo = lmvd_none;
    for (int i = 0; i < items->count(); ++i) items->GetItem(i)->SetHardSelected(false);
    FView->DeselectAll();
    // Starts from the highest deleted position. With rows 2 and 5 deleted out of 8, six remain and
    // min(5, 5) selects what used to be row 7.
    if (!indexes.empty()) SelectAfterDelete(indexes.front());
    FView->Invalidate();
    // Named highest first: told in the list's order.
    std::reverse(gone.begin(), gone.end());
    ListChangedNotDeleted(gone, named.size());
}

// --- clipboard ---------------------------------------------------------------------------------

std::string TQuorListViewActions::GetClipboardName() const {
    // Built from the form's class, the view's name and ClipboardID, for example "TMyForm:List1".
    // Since the class is used and not the form's own name, two open forms of one class can
    // exchange rows. A view without a form uses its name and ID.
    std::string name = FView->Name();
    if (TCustomForm* form = GetParentForm(FView)) name = form->ClassName() + ":" + name;
    return name + FView->ClipboardID;
}

bool TQuorListViewActions::HasClipboardEntries() const {
    std::string mine = GetClipboardName();
    for (const TDataClipboardRecord& r : DataClipboard())
        if (r.entries && r.entries->GetRecSize() == KeyInfoSize() && SameName(r.name, mine)) return true;
    return false;
}

std::vector<std::vector<uint8_t>> TQuorListViewActions::GetClipboardEntries() const {
    std::vector<std::vector<uint8_t>> list;
    std::string mine = GetClipboardName();
    for (const TDataClipboardRecord& r : DataClipboard()) {
        if (!r.entries || r.entries->GetRecSize() != KeyInfoSize() || !SameName(r.name, mine)) continue;
        // Entries are numbered from 1. Each block is copied, so the result stays usable after the
        // clipboard is cleared. With a block size of 0 the vectors are empty, but their number
        // still tells how many rows were copied.
        for (int32_t i = 1; i <= r.entries->GetSize(); ++i) {
            std::vector<uint8_t> block(static_cast<size_t>(r.entries->GetRecSize()));
            if (!block.empty()) r.entries->GetEnt(i, block.data());
            list.push_back(std::move(block));
        }
    }
    return list;
}

bool TQuorListViewActions::DataClipboardHasPasteable() {
    std::string mine = GetClipboardName();
    for (const TDataClipboardRecord& r : DataClipboard()) {
        // A block of another size cannot be a key block of this view, so such records are skipped
        // before the handler sees them.
        if (!r.entries || r.entries->GetRecSize() != KeyInfoSize()) continue;
        for (int32_t i = 1; i <= r.entries->GetSize(); ++i) {
            // The name gives the default answer and the handler may turn it either way, to accept
            // rows of another list or refuse its own. It runs for every validity check of pasting,
            // not just for a paste, so it must be quick and change nothing.
            bool valid = SameName(r.name, mine);
            if (FView->OnAutoPasteValid) FView->OnAutoPasteValid(FView, r.name, r.entries->GetEntPtr(i), valid);
            if (valid) return true;
        }
    }
    return false;
}

void TQuorListViewActions::CopyToDataClipboard() {
    // A copy replaces whatever was there, including rows from other lists. What is stored is the
    // key block of each selected row, not its texts. If no row is selected, the clipboard ends up
    // with a record without entries.
    ClearDataClipboard();
    TDataClipboardRecord rec;
    rec.name = ShortName(GetClipboardName());
    rec.entries = std::make_unique<tOpenArray>(KeyInfoSize(), rec.name);
    TQUORBaseListItems* items = FView->Items();
    for (int i = 0; i < items->count(); ++i) {
        TQUORBaseListItem* row = items->GetItem(i);
        if (!row->Selected()) continue;
        const uint8_t* block = row->KeyInfoBlock();
        rec.entries->AddEnt(block ? block : &cNoBlock);
    }
    DataClipboard().push_back(std::move(rec));
}

void TQuorListViewActions::PasteFromDataClipboard() {
    // Held until the paste is over: its messages wait, and a refresh may reload the list meanwhile.
    TRowSnapshot<TQUORBaseListItem> pasted;
    std::string mine = GetClipboardName();
    // Pastes each accepted entry as a new row at the end, set from its key block. Painting is held
    // back by BeginUpdate, and the change is reported once for the whole paste.
    TQUORBaseListItems* items = FView->Items();
    int count = 0;
    bool stoppedByMax = false;
    FView->BeginUpdate();
    try {
        for (const TDataClipboardRecord& r : DataClipboard()) {
            if (!r.entries || r.entries->GetRecSize() != KeyInfoSize()) continue;
            bool anyValid = false;
            for (int32_t i = 1; i <= r.entries->GetSize() && !stoppedByMax; ++i) {
                bool valid = SameName(r.name, mine);
                if (FView->OnAutoPasteValid) FView->OnAutoPasteValid(FView, r.name, r.entries->GetEntPtr(i), valid);
                if (!valid) continue;
                anyValid = true;
                // The limit is tested before each row. With MaxItems 10, 8 rows and 5 entries, two
                // rows are added, the third attempt brings the notice, and the closing message
                // then says that 2 were pasted.
                if (FView->MaxItems > 0 && items->count() >= FView->MaxItems) {
                    Message(TranslateText("Es können keine weiteren Einträge hinzugefügt werden.", 99, 8595),
                            mtInformation, false);
                    stoppedByMax = true;
                    break;
                }
                TQUORBaseListItem* row = items->Add();
                if (r.entries->GetRecSize() > 0) row->SetkeyInfo(r.entries->GetEntPtr(i));
                pasted.Add(row);
                ++count;
            }
            // Without a handler the first record that matched ends the search. With a handler the
            // later records are offered to it too, as it may accept several.
            if (stoppedByMax || (!FView->OnAutoPasteValid && anyValid)) break;
        }
    } catch (...) {
        // BeginUpdate must be paired with EndUpdate, or the view would stop repainting after an
        // exception in a handler.
        FView->EndUpdate();
        throw;
    }
    if (count > 0 && stoppedByMax)
        Message(TranslateText("Nur # Einträge wurden aus Zwischenablage eingefügt, da keine weiteren hinzugefügt "
                              "werden konnten.",
                              99, 16862, std::to_string(count)),
                mtInformation, false);
    // The update is closed before the change is reported, so that handlers of DoChangeItems see a
    // view that is up to date.
    FView->EndUpdate();
    if (count > 0) FView->DoChangeItems();
    if (FView->AutoSelectPastedItems && !pasted.empty()) {
        // A selection handler may reload the list too: a row taken out is not selected.
        for (TQUORBaseListItem* row : pasted)
            if (!row->Removed()) row->SetSelected(true);
        // Collected in a second pass, because selecting one row may have removed another that was
        // selected just before. SelectedRestore gets just the rows that are still in the list.
        std::vector<TQUORBaseListItem*> still;
        for (TQUORBaseListItem* row : pasted)
            if (!row->Removed()) still.push_back(row);
        if (!still.empty()) FView->SelectedRestore(still);
    }
}

// --- arrays of key blocks ----------------------------------------------------------------------

void TQuorListViewActions::UpdateArrayVar(void* Blocks, int32_t EntrySize, const TListViewArrayValidEvent& Valid,
                                          void* Data, tUpdateDir Dir, int32_t Count) {
    // Moves key blocks between the caller's array and the rows. ud_get fills the array from the
    // rows, ud_set rebuilds the rows from the array, and ud_clear empties both. Blocks must have
    // room for Count entries of EntrySize bytes.
    TQUORBaseListItems* items = FView->Items();
    // A different size would shift every entry after the first. The call then reports the error
    // and leaves both array and rows untouched.
    if (EntrySize != items->KeyInfoSize() || EntrySize < 0) {
        ReportFatalError("TQUORBaseListview.UpdateArrayVar: entsize(" + std::to_string(EntrySize) + ")<>keyinfosize(" +
                         std::to_string(items->KeyInfoSize()) + ")");
        return;
    }
    auto* bytes = static_cast<uint8_t*>(Blocks);
    const size_t size = static_cast<size_t>(EntrySize);
    switch (Dir) {
        case ud_get: {
            // Zeroed first, so that entries without a row do not keep old contents. With 3 rows
            // and Count 5 the last two entries are zero; with 7 rows just the first five are
            // copied.
            if (Count > 0 && size > 0) std::memset(bytes, 0, size * static_cast<size_t>(Count));
            int n = std::min(items->count(), std::max(Count, 0));
            for (int i = 0; i < n; ++i)
                if (size > 0) items->GetItem(i)->GetKeyInfo(bytes + size * static_cast<size_t>(i));
            break;
        }
        case ud_set:
            items->BeginUpdate();
            items->Clear();
            for (int32_t i = 0; i < Count; ++i) {
                const uint8_t* block = bytes + size * static_cast<size_t>(i);
                // A refused entry gets no row, so the rows close up and a row's position can be
                // lower than its index in the array.
                if (Valid && !Valid(block, Data)) continue;
                TQUORBaseListItem* row = items->Add();
                if (size > 0) row->SetkeyInfo(block);
            }
            items->EndUpdate();
            // A view without a limit takes the array's size as its limit, so that later inserts
            // cannot produce more rows than the array can take back. A limit that is already set
            // is kept.
            if (FView->MaxItems == 0) FView->MaxItems = Count;
            break;
        case ud_clear:
            if (Count > 0 && size > 0) std::memset(bytes, 0, size * static_cast<size_t>(Count));
            items->Clear();
            if (FView->MaxItems == 0) FView->MaxItems = Count;
            break;
    }
}

// Treats two separate arrays as one: N entries of Blocks1 followed by Count entries of Blocks2.
// They are joined in a buffer, handled by the overload above and split again. With N 3, Count 4
// and 5 rows, ud_get puts three rows in Blocks1 and two in Blocks2, whose last two entries become
// zero.
void TQuorListViewActions::UpdateArrayVar(void* Blocks1, int32_t N, void* Blocks2, int32_t EntrySize,
                                          const TListViewArrayValidEvent& Valid, void* Data, tUpdateDir Dir,
                                          int32_t Count) {
    const size_t size = static_cast<size_t>(std::max(EntrySize, 0));
    const size_t n1 = static_cast<size_t>(std::max(N, 0)), n2 = static_cast<size_t>(std::max(Count, 0));
    std::vector<uint8_t> all(size * (n1 + n2));
    if (size > 0) {
        // The counts are tested first, so an array with no entries may be passed as null.
        if (n1) std::memcpy(all.data(), Blocks1, size * n1);
        if (n2) std::memcpy(all.data() + size * n1, Blocks2, size * n2);
    }
    UpdateArrayVar(all.empty() ? nullptr : all.data(), EntrySize, Valid, Data, Dir, static_cast<int32_t>(n1 + n2));
    // After a size mismatch the other overload has changed nothing, and there is nothing to copy
    // back. The same holds for blocks of size 0.
    if (EntrySize != FView->Items()->KeyInfoSize() || size == 0) return;
    if (n1) std::memcpy(Blocks1, all.data(), size * n1);
    if (n2) std::memcpy(Blocks2, all.data() + size * n1, size * n2);
}

// --- context menu ------------------------------------------------------------------------------

void TQuorListViewActions::AddMenuItem(TPopupMenu* Menu, const std::string& Caption, std::function<void()> Run) {
    auto* item = new TMenuItem(nullptr);
    item->SetCaption(Caption);
    // Run is copied into the handler, so the caller's function object may end before the item is
    // clicked. The sender is dropped, as the closure already knows what to do.
    item->OnClick = [Run](TObject*) { Run(); };
    Menu->Items()->Add(item);
}

void TQuorListViewActions::AddSeparator(TPopupMenu* Menu) {
    auto* item = new TMenuItem(nullptr);
    item->SetCaption("-");
    Menu->Items()->Add(item);
}

void TQuorListViewActions::SetFavourite(TQUORBaseListItem* Item, bool Favourite) {
    // Called before the model changes, while Item still exists: the code below may delete it.
    if (FView->OnSetFavourite) FView->OnSetFavourite(FView, Item, Favourite);
    // A favourite copy stands for its parent row; changing the parent removes or keeps the copy.
    if (Item->Parent)
        Item->Parent->SetFavourite(Favourite);
    else if (Item->OnlyFavourite())
        FView->Items()->Delete(Item);
    else
        Item->SetFavourite(Favourite);
    FView->Invalidate();
}

void TQuorListViewActions::CheckRows(bool Checked, bool SelectedOnly) {
    TQUORBaseListItems* items = FView->Items();
    // Check handlers may reload the list: the walk holds its rows and skips those taken out.
    TRowSnapshot<TQUORBaseListItem> rows;
    // The rows are gathered before the first one is changed, so the selection at the start
    // decides, even if a check handler alters it.
    for (int i = 0; i < items->count(); ++i)
        if (!SelectedOnly || FView->IsIndexSelected(i)) rows.Add(items->GetItem(i));
    FView->BeginUpdate();
    for (TQUORBaseListItem* r : rows)
        if (!r->Removed()) r->SetChecked(Checked);
    FView->EndUpdate();
    FView->Invalidate();
}

void TQuorListViewActions::SetPopupMenu(TPopupMenu* Value) {
    if (Value == FPopupMenu) return;
    // Items that OnAutoPopup put into the old menu are taken out while that menu is still the
    // current one. FreeNotification lets the view learn when the new menu is freed, so that
    // ComponentFreed can drop the pointer.
    RemovePopupMenuItems();
    FPopupMenu = Value;
    if (Value) Value->FreeNotification(FView);
}

void TQuorListViewActions::ComponentFreed(TComponent* AComponent) {
    if (AComponent && AComponent == FPopupMenu) FPopupMenu = nullptr;
}

// Works in two ways. If the control has its own menu, that menu is returned with the entries
// OnAutoPopup supplies added at its end. Otherwise the automatic menu is filled with actions,
// favourites, check commands, CAD and extras, depending on what applies now. It is rebuilt at each
// popup, so entries reflect the current selection.
TPopupMenu* TQuorListViewActions::BuildContextMenu() {
    TPopupMenu* menu = FAutoPopup.get();
    menu->Items()->Clear();
    TQUORBaseListItem* sel = FView->Selected();
    if (FPopupMenu) {
        // The items OnAutoPopup added last time leave the control's menu.
        RemovePopupMenuItems();
        if (!FView->OnAutoPopup) return FPopupMenu;
        FView->OnAutoPopup(FView, sel, menu);
        // Moves each item from the helper menu to the control's menu. Removing one shifts the
        // others, so position 0 is taken until none is left, which also keeps their order. The
        // token lets RemovePopupMenuItems see later whether an item still exists.
        while (menu->Items()->Count() > 0) {
            TMenuItem* m = menu->Items()->Items(0);
            menu->Items()->Remove(m);
            FPopupMenu->Items()->Add(m);
            FPopupMenuItems.push_back({m, m->AliveToken()});
        }
        return FPopupMenu;
    }
    bool clipboardGroup = false;
    for (int a = 0; a < ListViewActionCount; ++a) {
        auto action = static_cast<TBaseListviewActions>(a);
        // Actions that cannot run now are left out instead of being shown disabled. An empty
        // caption hides an action from the menu too.
        if (!ActionIsValid(action, true) || FView->Captions[a].empty()) continue;
        bool isClipboard = action >= lva_CutClipboard;
        // The clipboard actions come last in the enumeration, so the group changes at most once.
        // With edit and paste valid the menu reads edit, separator, paste. With paste alone the
        // count is still 0 and no separator is added.
        if (isClipboard != clipboardGroup && menu->Items()->Count() > 0) AddSeparator(menu);
        clipboardGroup = isClipboard;
        AddMenuItem(menu, FView->Captions[a], [this, action] { FView->RunAction(action); });
    }
    bool groupStarted = false;
    // Adds the separator just before a group's first entry, so a group without entries leaves no
    // stray line. Resetting groupStarted begins the next group.
    auto group = [&] {
        if (!groupStarted && menu->Items()->Count() > 0) AddSeparator(menu);
        groupStarted = true;
    };
    TQUORBaseListItems* items = FView->Items();
    if (items->ShowFavourites() && sel) {
        if (sel->Favourite()) {
            // Without a handler, removing a favourite is allowed. Adding one depends on
            // AutoFavourites instead.
            if (!FView->OnRemoveFromFavAllowed || FView->OnRemoveFromFavAllowed(sel)) {
                group();
                AddMenuItem(menu, TranslateText("Von den Favoriten entfernen", 99, 10458),
                            [this, sel] { SetFavourite(sel, false); });
            }
        } else if (FView->AutoFavourites) {
            group();
            AddMenuItem(menu, TranslateText("Zu den Favoriten hinzufügen", 99, 10558),
                        [this, sel] { SetFavourite(sel, true); });
        }
    }
    groupStarted = false;
    if (FView->Checkboxes() && !ListNoCheckAllFlag) {
        group();
        AddMenuItem(menu, TranslateText("Alle markieren", 99, 8593), [this] { CheckRows(true, false); });
        AddMenuItem(menu, TranslateText("Alle entmarkieren", 99, 8594), [this] { CheckRows(false, false); });
        if (FView->MultiSelect() && FView->SelCount() > 1) {
            AddMenuItem(menu, TranslateText("Gesamte Auswahl markieren", 99, 15866), [this] { CheckRows(true, true); });
            AddMenuItem(menu, TranslateText("Gesamte Auswahl entmarkieren", 99, 15867),
                        [this] { CheckRows(false, true); });
        }
    }
    if (CanOpenInCad())
        AddMenuItem(menu, TranslateText("Im CAD bearbeiten/anzeigen", 99, 18766), [this] { OpenInCad(); });
    // Called after the standard entries are in place, so the handler can see them and change them.
    // The print and export entries are added after it and stay at the end.
    if (FView->OnAutoPopup) FView->OnAutoPopup(FView, sel, menu);
    if (items->count() > 0 && ListExtrasFlag) {
        AddSeparator(menu);
        AddMenuItem(menu, "Liste ausdrucken", [this] {
            Print(TranslateText("Listenausdruck", 99, 15966), true, lpoPortrait);
        });
        AddSeparator(menu);
        AddMenuItem(menu, "Liste als Textdatei exportieren", [this] { ExportToFile(""); });
    }
    return menu;
}

void TQuorListViewActions::PopupContextMenu(TPoint ScreenPos) {
    TPopupMenu* menu = BuildContextMenu();
    if (menu && menu->Items()->Count() > 0) menu->Popup(ScreenPos.X, ScreenPos.Y);
}

void TQuorListViewActions::ContextPopup(TPoint MousePos, bool& Handled) {
    PopupContextMenu(FView->ClientToScreen(MousePos));
    // Set even if the menu turned out empty and was not shown, so that no other default menu
    // appears in its place.
    Handled = true;
}

// --- CAD ---------------------------------------------------------------------------------------

namespace {
TListViewCadDrawingLookup& CadLookup() {
    static TListViewCadDrawingLookup hook;
    return hook;
}
TListViewCadOpenHook& CadOpen() {
    static TListViewCadOpenHook hook;
    return hook;
}
}  // namespace

TListViewCadDrawingLookup SetListViewCadDrawingLookup(TListViewCadDrawingLookup Hook) {
    // The previous hook is returned, as in SetListViewMessageFunc. Without a lookup hook the CAD
    // entry does not appear in the context menu.
    std::swap(CadLookup(), Hook);
    return Hook;
}

TListViewCadOpenHook SetCadOpenHook(TListViewCadOpenHook Hook) {
    std::swap(CadOpen(), Hook);
    return Hook;
}

bool TQuorListViewActions::CanOpenInCad() {
    TQUORBaseListItem* sel = FView->Selected();
    // The simple tests come first, so the handler and the lookup run just for a single selected
    // row of the right class. A key without file, number or search type cannot be looked up and
    // hides the entry. The auxiliary flag plays no part here; OpenInCad deals with it.
    if (!dynamic_cast<TQUORListItem*>(sel) || FView->ActionSelectionCount() != 1 || !OnItemFindCad) return false;
    bool auxiliary = false;
    TListViewCadKey key;
    OnItemFindCad(FView, sel, auxiliary, key);
    if (!key.StammFile || key.Number.empty() || key.SearchType == 0) return false;
    TListViewCadDrawingLookup lookup = CadLookup();
    return lookup && lookup(key);
}

void TQuorListViewActions::OpenInCad() {
    if (!OnItemFindCad) return;
    bool auxiliary = false;
    TListViewCadKey key;
    // The key is determined again instead of being kept from the menu, so it belongs to the row
    // selected at the moment of the click.
    OnItemFindCad(FView, FView->Selected(), auxiliary, key);
    if (auxiliary) {
        ShowInfoMessage(
            key.Number.empty()
                ? TranslateText("Ein Hilfsprofil hat keine eigene CAD-Zeichnung, sondern besteht aus mehreren "
                                "Einzelteilen.", 4, 19173)
                : TranslateText("Das Hilfsprofil # hat keine eigene CAD-Zeichnung, sondern besteht aus mehreren "
                                "Einzelteilen.", 4, 9432, key.Number),
            0);
        return;
    }
    // Without an installed hook the command does nothing.
    if (TListViewCadOpenHook open = CadOpen()) open(key);
}

// --- record dialog parts shared with the tree list view ------------------------------------

TRecordDialogParts PrepareRecordDialog(TQuorSizedDialogForm& Form, TWinControl* View, bool Separate, bool Insert) {
    Form.SetButtonClickDirekt(true);
    Form.SetAltOEnter(true);
    Form.SetKeyPreview(true);
    Form.SetEnterInNextField(true);
    Form.SetESCAbort(true);
    Form.SetChangeRequest(false);
    Form.SetPosition(poDesigned);  // placed later: on the active form's monitor, or over the row
    // A normal form would open behind a list form that stays on top, and the user could not reach
    // the modal dialog.
    if (TCustomForm* viewForm = GetParentForm(View); viewForm && viewForm->FormStyle() == fsStayOnTop)
        Form.SetFormStyle(fsStayOnTop);
    if (auto* owner = dynamic_cast<TQuorSizedForm*>(View->Owner())) Form.SetContextHelpFowardedForm(owner);
    if (Separate) {
        Form.SetCaption(Insert ? TranslateText("Hinzufügen...", 5, 203077) : TranslateText("Bearbeiten...", 5, 203078));
        Form.SetBorderStyle(bsDialog);
    } else {
        // Without Separate the dialog lies over the row like an in-place editor, so it has no
        // frame or caption. The colour must be set before the box and the panel are created,
        // because they copy it.
        Form.SetBorderStyle(bsNone);
        Form.SetColor(GetInactiveCaptionColor());
    }
    TRecordDialogParts p;
    p.Wrapper = new TQuorCustomFormWrapper(&Form);
    p.Box = new TQuorWinDialogScrollbox(&Form);
    p.Box->SetParent(&Form);
    p.Box->SetAlign(alClient);
    p.Box->SetColor(Form.Color());
    p.Box->SetBorderSingle(false);
    p.Panel = new tQuorWinDialogPanel(&Form);
    p.Panel->SetParent(p.Box);
    p.Panel->SetColor(Form.Color());
    p.Panel->SetBevelOuter(bvNone);
    p.Panel->SetHighlight(true);
    return p;
}

// Sizes and places the finished dialog, so the controls must be on the panel already. Right and
// Bottom are the edges BuildDialogControls found. The separate form is centred with a button bar,
// the other one is placed over the row with two small buttons at its right end.
void LayoutRecordDialog(TRecordDialogParts& P, TQuorSizedDialogForm& Form, bool Separate, int Right, int Bottom,
                        int ViewClientWidth, TPoint RowScreen, int LeftOffset, int TopOffset) {
    tQuorWinDialogPanel* panel = P.Panel;
    int tallest = 0;
    // Measured before the buttons exist. The tallest control later sets the side of the square
    // buttons, with a minimum so that they stay usable on an empty panel.
    for (int i = 0; i < panel->ControlCount(); ++i) tallest = std::max(tallest, panel->Controls(i)->Height());
    tallest = std::max(tallest, ScaleByDpi(17));
    P.Ok = new TQuorWinBitBtn(&Form);
    P.Abort = new TQuorWinBitBtn(&Form);
    TMonitor* monitor = nullptr;
    // The active form's monitor is preferred. The row's position decides only when no form is
    // active or it reports no monitor.
    if (TCustomForm* active = Screen ? Screen->ActiveForm() : nullptr) monitor = active->Monitor();
    if (!monitor && Screen) monitor = Screen->MonitorFromPoint(RowScreen);
    if (Separate) {
        const int bw = ScaleByDpi(75), bh = ScaleByDpi(25), barH = ScaleByDpi(41);
        P.Ok->SetCaption(TranslateText("OK", 5, 203387));
        P.Abort->SetCaption(TranslateText("Abbrechen", 5, 203388));
        P.Bar = new TQuorBottomPanelV2(&Form);
        P.Bar->SetParent(&Form);
        P.Bar->SetHeight(barH);
        panel->SetBounds(0, 0, Right + 8, Bottom + 8);
        int clientW = panel->Width();
        int clientH = panel->Height() + barH;
        // The height is limited by the work area and by MaxDialogHeight. If the panel no longer
        // fits, the box shows a vertical scroll bar and the width grows by its size. Without
        // scaling, a panel 500 high in a work area of 400 gets 400 - 41 = 359 visible pixels, so
        // 17 are added to the width.
        if (monitor) clientH = std::min(clientH, monitor->WorkareaRect().Height());
        clientH = std::min(clientH, ScaleByDpi(MaxDialogHeight) - (Form.Height() - Form.ClientHeight()));
        if (panel->Height() > clientH - barH) clientW += ScaleByDpi(17);
        // Room for two buttons and three gaps, 2 * 75 + 30 = 180 without scaling, however narrow
        // the controls are.
        clientW = std::max(clientW, 2 * bw + ScaleByDpi(30));
        Form.SetClientWidth(clientW);
        Form.SetClientHeight(clientH);
        // Placed from the right edge. For a client width of 300 without scaling, Abort starts at
        // 300 - 10 - 75 = 215 and Ok at 130, both 8 below the top of the bar.
        P.Abort->SetBounds(clientW - ScaleByDpi(10) - bw, (barH - bh) / 2, bw, bh);
        P.Ok->SetBounds(P.Abort->Left() - ScaleByDpi(10) - bw, (barH - bh) / 2, bw, bh);
        if (monitor) {
            TRect wa = monitor->WorkareaRect();
            Form.SetBounds(wa.Left + (wa.Width() - Form.Width()) / 2, wa.Top + (wa.Height() - Form.Height()) / 2,
                           Form.Width(), Form.Height());
        }
        return;
    }
    const int side = tallest;
    std::unique_ptr<TBitmap> okGlyph = LoadBitmapResource("TQUORBASELISTVIEW_OK");
    std::unique_ptr<TBitmap> abortGlyph = LoadBitmapResource("TQUORBASELISTVIEW_ABORT");
    // If a picture cannot be loaded, a check mark or a cross as text takes its place, so the
    // button is not left blank.
    if (okGlyph) P.Ok->SetGlyph(*okGlyph); else P.Ok->SetCaption("\u2713");
    if (abortGlyph) P.Abort->SetGlyph(*abortGlyph); else P.Abort->SetCaption("\u2717");
    // The panel may become wider than the view. With a view width of 400, Right 390, side 20 and
    // an offset of 6 it is max(400, 434) + 12 = 446. That exceeds 412, the form's client width, so
    // the form grows in height to make room for a horizontal scroll bar.
    const int panelW = std::max(ViewClientWidth, Right + 2 * side + 4) + 2 * LeftOffset;
    int clientH = std::max(Bottom, TopOffset + side) + TopOffset;
    if (panelW > ViewClientWidth + 2 * LeftOffset) clientH += ScaleByDpi(17);
    panel->SetBounds(0, 0, panelW, clientH);
    P.Abort->SetBounds(panelW - LeftOffset - side, TopOffset, side, side);
    P.Ok->SetBounds(P.Abort->Left() - 2 - side, TopOffset, side, side);
    // The shift of 6 and 3 equals the offsets that EditItemDlg gives the controls on the panel, so
    // each control lies exactly over its cell in the row.
    Form.SetBounds(RowScreen.X - 6, RowScreen.Y - 3, Form.Width(), Form.Height());
    Form.SetClientWidth(ViewClientWidth + 2 * LeftOffset);
    Form.SetClientHeight(clientH);
}

TQuorWinLabel* AddRecordDialogLabel(TQuorSizedDialogForm& Form, TWinControl* Panel, const std::string& Caption,
                                    int Left, int Top) {
    auto* label = new TQuorWinLabel(&Form);
    label->SetParent(Panel);
    label->SetCaption(Caption);
    label->SetLeft(Left);
    label->SetTop(Top);
    return label;
}

int AddRecordDialogColumnText(TQuorSizedDialogForm& Form, TWinControl* Panel, const std::string& Text,
                              TAlignment Alignment, int X, int Top, int Width, int Height) {
    auto* label = new TQuorWinLabel(&Form);
    label->SetParent(Panel);
    label->SetAutoSize(false);
    label->SetCaption(Text);
    label->SetAlignment(Alignment);
    // The 6 pixels bring the text in line with the list's own cell text. The result is the label's
    // right edge: for X 100 and Width 50 it is 156 when aligned left or right and 150 when
    // centred.
    const int left = Alignment == taLeftJustify ? X + 6 : X;
    const int width = Alignment == taRightJustify ? Width + 6 : Width;
    label->SetBounds(left, Top, width, Height);
    return left + width;
}

void AttachRecordDialogButtons(TRecordDialogParts& P, TQuorSizedDialogForm& Form, bool Separate) {
    // Must run after LayoutRecordDialog, which creates the buttons and, for a separate dialog, the
    // bar.
    TWinControl* parent = Separate ? static_cast<TWinControl*>(P.Bar) : P.Panel;
    P.Ok->SetParent(parent);
    P.Abort->SetParent(parent);
    Form.SetOkBtn(P.Ok);
    Form.SetAbortBtn(P.Abort);
}

// --- record edit dialog ------------------------------------------------------------------------

bool TQuorListViewActions::EditDialogIsSeparate() {
    // An explicit type decides directly. With Auto and an OnItemCreateDialog handler the dialog
    // stays over the row, because the comparison with Extern is false then.
    if (AutoItemEditDialogType != TQuorAutoEditDlgType::Auto || OnItemCreateDialog)
        return AutoItemEditDialogType == TQuorAutoEditDlgType::Extern;
    const int columns = FView->ColumnsCount();
    if (columns >= 3) return true;
    int64_t estimate = 0;
    // Each column counts with the widest value so far, at least 200 before scaling, so the order
    // matters. Widths of 100 and 300 give 200 + 300 = 500, while 300 and 100 give 600. In a view
    // 550 wide the first pair is edited in the row and the second in a separate dialog.
    int largest = ScaleByDpi(200);
    for (int i = 0; i < columns; ++i) {
        largest = std::max(largest, FView->Column(i).Width);
        estimate += largest;
    }
    return estimate > FView->ClientWidth();
}

void TQuorListViewActions::UpdateEditValues(tUpdateDir Dir, bool& Ok, void* Record) {
    // The dialog calls this in both directions, to fill the controls and to read them. The first
    // handler that clears Ok stops the rest, including OnItemUpdateValues. That one runs last and
    // so sees what the column handlers did.
    for (const auto& [column, handler] : FView->ColumnEditHandlers().Handlers()) {
        if (!handler) continue;
        handler->UpdateValues(Dir, FEditListitem, Ok, Record);
        if (!Ok) return;
    }
    if (OnItemUpdateValues) OnItemUpdateValues(FEditListitem, Dir, Record, Ok);
}

void TQuorListViewActions::ClearLastStore() { RemoveControlRecord(GetParentForm(FView), FView); }

void TQuorListViewActions::AbortEditDlg() {
    // Both parts are needed: the flag ends InsertLoop after the current dialog, and the modal
    // result closes that dialog. Set from OnItemCreateDialog, it makes EditItemDlg return before
    // the dialog is shown.
    FAbortInsertItemLoop = true;
    if (FEditform) FEditform->SetModalResult(mrAbort);
}

bool TQuorListViewActions::EditSelectedDlg() {
    auto guard = FView->CallGuard();
    TQUORBaseListItem* sel = FView->Selected();
    return sel ? EditItemDlg(sel, false) : false;
}

bool TQuorListViewActions::InsertItemDlg() {
    TQUORBaseListItem* row = nullptr;
    return InsertItemDlg(row);
}

// Adds a real row first, so that the dialog can be placed over it, and deletes it again if the
// user cancels. On success Item is the new row, otherwise null. The Temporary mark lasts until
// EditItemDlg confirms the record.
bool TQuorListViewActions::InsertItemDlg(TQUORBaseListItem*& Item) {
    // A reload meanwhile takes the rows out: the selection and the new row are held until we
    // return.
    auto guard = FView->CallGuard();
    TQUORBaseListItems* items = FView->Items();
    TQUORBaseListItem* remembered = FView->Selected();
    const TRowHold<TQUORBaseListItem> kept(remembered);
    Item = items->Add();
    const TRowHold<TQUORBaseListItem> made(Item);
    Item->Temporary = true;
    // Column 0 is the row's own text, so three columns need two sub-items. EditItemDlg writes just
    // the sub-items that exist, so without this the entered texts would be lost.
    Item->SetColCount(std::max(FView->ColumnsCount() - 1, 0));
    if (FView->MultiSelect()) FView->DeselectAll();
    FView->SetSelected(Item);
    Item->MakeVisible(false);
    Item->SetSelected(true);
    // Lets the view paint the new row before the dialog covers it. Messages handled here may
    // reload the list, so the row is tested before the dialog opens.
    if (Application) Application->ProcessMessages();
    if (!Item->Removed() && EditItemDlg(Item, true)) {
        HandOut(Item);
        return true;
    }
    if (!Item->Removed()) items->Delete(Item);
    Item = nullptr;
    if (Application) Application->ProcessMessages();
    // Goes back to the row selected before, if it is still in the list. If that leaves no
    // selection, the last row is taken.
    if (remembered && remembered->Removed()) remembered = nullptr;
    FView->SetSelected(remembered);
    if (!FView->Selected() && items->count() > 0) {
        TQUORBaseListItem* last = items->GetItem(items->count() - 1);
        FView->SetSelected(last);
        last->SetSelected(true);
    }
    return false;
}

void TQuorListViewActions::BuildDialogControls(TQUORBaseListItem* Item, bool Insert, bool Separate,
                                               TQuorSizedDialogForm* Form, TQuorCustomFormWrapper* Wrapper,
                                               TQuorPanel* Panel, int RowTop, std::vector<TWinControl*>& Edits,
                                               std::vector<int>& EditColumns, int& Bottom, int& Right) {
    // Creates one control per column and reports the lowest and rightmost edges used. The running
    // x follows the list's columns, so a control can sit over its cell. Controls that do not fit
    // there are stacked below with a label. Edits and EditColumns run in parallel and hold just
    // the default text edits.
    const int listW = FView->ClientWidth();
    const int rowH = FView->RowHeight();
    const int leftOffset = Separate ? 0 : 6;
    int x = leftOffset;
    int lowest = Separate ? ScaleByDpi(10) : 0;
    Right = 0;
    struct TStacked {
        TControl* Control;
        TQuorWinLabel* Label;
    };
    std::vector<TStacked> stacked;
    TCanvas measure;
    measure.Font().Assign(Form->Font());
    bool first = true;
    for (int i = 0; i < FView->ColumnsCount(); ++i) {
        const TListColumn& col = FView->Column(i);
        const int w = std::max(col.Width, 0);
        const TRect cell = Rect(x, RowTop, x + w, RowTop + rowH);
        bool dontCreate = false;
        TComponent* component = nullptr;
        // The handler is asked for every column, hidden ones too. If it returns a component or
        // sets dontCreate, no further control is made for that column.
        if (OnItemCreateComponent) OnItemCreateComponent(Item, i, Form, Wrapper, cell, dontCreate, component);
        if (auto* c = dynamic_cast<TControl*>(component)) c->SetParent(Panel);
        TWinControl* control = nullptr;
        if (!dontCreate && !component && IsColumnVisible(col)) {
            bool dontEdit = false;
            if (std::shared_ptr<IColumnEditHandler> handler = FView->ColumnEditHandlers().Get(i)) {
                control = handler->CreateEditControl(Form);
                // If the column handler creates no control, the column is shown as plain text
                // instead of getting a default edit.
                dontEdit = true;
            } else if (OnItemCreateEdits) {
                OnItemCreateEdits(Item, i, Form, Wrapper, cell, dontEdit, control);
            }
            if (!control && dontEdit) {
                // Plain text is shown just in the row layout and only if the cell ends inside the
                // view. A new row has nothing to show, so its text is empty.
                if (!Separate && x + w <= listW) {
                    int lh = std::max(measure.TextHeight("X"), ScaleByDpi(17));
                    Right = std::max(Right, AddRecordDialogColumnText(*Form, Panel, Insert ? std::string() : Item->GetCol(i),
                                                                      i == 0 ? taLeftJustify : col.Alignment, x,
                                                                      RowTop, w, lh));
                    lowest = std::max(lowest, RowTop + lh);
                }
            } else if (!control) {
                auto* edit = new TQuorEdit(Form);
                edit->SetName("TQuorEdit" + std::to_string(i));
                edit->SetParent(Panel);
                edit->SetWidth(w);
                edit->SetText(Item->GetCol(i));
                if (i > 0 && col.Alignment == taRightJustify) edit->SetAlignment(taRightJustify);
                edit->OnChange = Wrapper->RegisterComp(edit, edit->OnChange);
                control = edit;
                // EditItemDlg copies the text of these edits back to the row by itself. Controls
                // from handlers bring their values through UpdateEditValues.
                Edits.push_back(edit);
                EditColumns.push_back(i);
            }
        }
        if (control) {
            if (first) Form->SetDialogControl(control);
            first = false;
            control->SetParent(Panel);
            int cw = control->Width();
            // A width of 5 or less is taken as not set and replaced by the column's. A wider
            // control is cut to the column unless the flag is true. In a column of 80, a control
            // of 120 becomes 80 with the flag off and stays 120 with it on.
            if (cw <= 5 || (cw > w && !IsAutoeditControlSizeLimited)) cw = w;
            if (auto* box = dynamic_cast<TQuorWinCheckbox*>(control)) {
                box->SetCaption(TrimLeftSpaces(col.Caption));
                // A check box carries the column caption itself, so its width follows the text
                // plus room for the box, and it gets no separate label.
                cw = measure.TextWidth(box->Caption()) + ScaleByDpi(20);
            }
            if (OnAdjustEditWidth) {
                int adjusted = cw;
                if (OnAdjustEditWidth(i, adjusted)) cw = adjusted;
            }
            TAlignment al = i == 0 ? taLeftJustify : col.Alignment;
            // Follows the column's alignment. With x 100, w 80 and a control of 50, the left edge
            // is 128 for right, 115 for centre and 100 for left alignment. Column 0 is treated as
            // left-aligned whatever it says.
            int left = al == taRightJustify ? x + w - 2 - cw : al == taCenter ? x + (w - cw) / 2 : x;
            int h = control->Height();
            if (Separate || EditDlgVertical || left + cw > listW) {
                // Stacked below the others with the column caption as label.
                int top = lowest + 2;
                control->SetBounds(leftOffset, top, cw, h);
                TQuorWinLabel* label = nullptr;
                if (!dynamic_cast<TQuorWinCheckbox*>(control)) {
                    std::string caption = TrimLeftSpaces(col.Caption);
                    if (Separate && (caption.empty() || caption.back() != ':')) caption += ":";
                    if (OnItemRenameEdits) OnItemRenameEdits(Item, i, caption);
                    label = AddRecordDialogLabel(*Form, Panel, caption, Separate ? ScaleByDpi(10) : 4, top);
                }
                stacked.push_back({control, label});
                lowest = top + h;
            } else {
                control->SetBounds(left, RowTop, cw, h);
                Right = std::max(Right, left + cw);
                lowest = std::max(lowest, RowTop + h);
            }
        }
        // Column 0 with check boxes: measured from the row's position.
        x += i == 0 && FView->Checkboxes() ? w - GetListItemTopLeft(FView, Item).X + 2 : w;
    }
    if (!stacked.empty()) {
        int labelWidth = 0, widest = 0;
        for (const TStacked& s : stacked) {
            if (s.Label) labelWidth = std::max(labelWidth, measure.TextWidth(s.Label->Caption()));
            widest = std::max(widest, s.Control->Width());
        }
        // A second pass is needed because the widest label is known only after the last column.
        // Without scaling, a label of 60 puts the controls at 15 + 60 + 5 = 80. In a separate
        // dialog they also get the same width.
        const int stackLeft = ScaleByDpi(15) + labelWidth + ScaleByDpi(5);
        for (const TStacked& s : stacked) {
            s.Control->SetLeft(stackLeft);
            if (Separate) s.Control->SetWidth(widest);
            Right = std::max(Right, s.Control->Left() + s.Control->Width());
        }
    }
    Bottom = lowest;
}

// Shows the dialog for one row and writes the result back. The steps depend on each other: build
// the controls, lay them out, let OnItemCreateDialog adapt them, load the values, run the dialog,
// find the record again and only then store. Returns true if the change reached the row.
bool TQuorListViewActions::EditItemDlg(TQUORBaseListItem* Item, bool Insert) {
    if (!Item || Item->Removed()) return false;
    // A reload while the dialog is open takes the row out of the list; it is held until we return.
    auto guard = FView->CallGuard();
    const TNamedListRow named(Item);
    TQUORBaseListItems* items = FView->Items();
    // UpdateEditValues reads this row while the dialog is filled and read, so it must be set
    // before the form is built. TEnd clears it again.
    FEditListitem = Item;
    FEditListitemIsInsert = Insert;
    if (OnItemBeginEdit) OnItemBeginEdit(HandOut(Item));
    const int oldIndex = items->IndexOf(Item);
    const TPoint rowClient = GetListItemTopLeft(FView, Item);
    const TPoint rowScreen = FView->ClientToScreen({0, rowClient.Y});
    const bool separate = EditDialogIsSeparate();
    const int leftOffset = separate ? 0 : 6;
    const int topOffset = separate ? 0 : 3;

    auto form = std::make_unique<TQuorSizedDialogForm>(nullptr, TQuorBaseForm::TCreateNew{});
    FEditform = form.get();
    struct TEnd {
        TQuorListViewActions* Self;
        TQUORBaseListItem* Item;
        std::unique_ptr<TQuorSizedDialogForm>& Form;
        // Runs on every way out from here on, exceptions included. The form goes first, so
        // OnItemEndEdit and the column handlers run when its controls no longer exist. The row is
        // cleared last, so they can still ask which one was edited. It is the row the dialog was
        // opened for, even if the change went to its replacement.
        ~TEnd() {
            Form.reset();
            Self->FEditform = nullptr;
            if (Self->OnItemEndEdit) Self->OnItemEndEdit(HandOut(Item));
            TQUORBaseListView* view = Self->FView;
            for (const auto& [column, handler] : view->ColumnEditHandlers().Handlers())
                if (handler && column < view->ColumnsCount() && IsColumnVisible(view->Column(column)))
                    handler->EditFinished();
            Self->FEditListitem = nullptr;
            Self->FEditListitemIsInsert = false;
        }
    } end{this, Item, form};

    TRecordDialogParts parts = PrepareRecordDialog(*form, FView, separate, Insert);
    if (DialogEditInfo == eiKeyinfo && items->OnCloneKeyInfo) {
        auto clone = items->OnCloneKeyInfo;
        // Key blocks whose contents need more than a byte copy have a clone function in the model.
        // It is handed on, so that the form duplicates records the same way.
        form->OnCloneValues = [clone](TObject*, const void* Source, void* Dest) { clone(Source, Dest); };
    }
    auto* wrapper = parts.Wrapper;
    auto* panel = parts.Panel;
    if (!separate) parts.Box->Listview = FView;

    std::vector<TWinControl*> edits;
    std::vector<int> editColumns;
    int bottom = 0, right = 0;
    BuildDialogControls(Item, Insert, separate, form.get(), wrapper, panel, topOffset, edits, editColumns, bottom,
                        right);
    // DialogEditInfo decides whether the dialog edits the key block or the info block. The size,
    // the load before the dialog and the store after it must follow the same choice.
    const int recSize = DialogEditInfo == eiKeyinfo ? items->KeyInfoSize() : items->InfoSize();
    form->SetRecSize(recSize);
    LayoutRecordDialog(parts, *form, separate, right, bottom, FView->ClientWidth(), rowScreen, leftOffset, topOffset);
    form->OnUpdateValues = [this](TObject*, tUpdateDir Dir, void* Record, bool& Result) {
        UpdateEditValues(Dir, Result, Record);
    };
    if (OnItemCreateDialog) {
        const int w0 = form->Width(), h0 = form->Height();
        int r = right, t = topOffset, l = leftOffset;
        OnItemCreateDialog(Item, wrapper, r, t, l, panel, form.get());
        // If the handler changed the form's size, the panel changes by the same amount. A form
        // widened from 400 to 450 gives the panel 50 more.
        if (form->Width() != w0 || form->Height() != h0)
            panel->SetBounds(panel->Left(), panel->Top(), panel->Width() + form->Width() - w0,
                             panel->Height() + form->Height() - h0);
    }
    // A result set while the dialog was being built, for instance by AbortEditDlg, means that it
    // is not to be shown.
    if (form->ModalResult() != mrNone) return false;

    AttachRecordDialogButtons(parts, *form, separate);
    std::vector<uint8_t> block(static_cast<size_t>(std::max(recSize, 0)));
    if (recSize > 0) {
        if (DialogEditInfo == eiKeyinfo)
            Item->GetKeyInfo(block.data());
        else
            Item->GetInfo(block.data());
        form->SetValues(block.data());
    }
    // The texts in the code are German, so translating is needed for other languages only. The
    // controls must exist by then.
    if (ProgramLanguage != lg_Deutsch) form->Translate();
    TCustomForm* listForm = GetParentForm(FView);
    // Offers the values of the last confirmed dialog. They come from the store kept per form and
    // view, or from FLastRecord. The latter is used only if its size matches, since a block of
    // another layout would fill the fields with wrong bytes.
    if (FromLast) {
        void* last = nullptr;
        if (StoreLast)
            last = FindControlRecord(listForm, FView, recSize);
        else if (!FLastRecord.empty() && static_cast<int>(FLastRecord.size()) == recSize)
            last = FLastRecord.data();
        if (last) form->SetLastValues(last);
        form->SetFromlast(true);
    }
    // A reload meanwhile replaced the row: the change goes to the record only where the list
    // provably still has it; otherwise (a new row too) the user is told (without waiting: the
    // caller goes on), never written into another row or one out of the list.
    bool confirmed = form->execute(Insert ? dsInsert : dsEdit);
    // An edited record is searched for every time, a new one only if its row was removed. A
    // removed new row has no record to look for, so it goes straight to the notice.
    if (confirmed && (!Insert || Item->Removed())) {
        TQUORBaseListItem* again = Insert ? nullptr : FindNamed(FView->Items(), named);
        if (!again) {
            ListChangedNotSaved(named.Print.Name, GetParentForm(FView));
            confirmed = false;
        } else {
            // From here on the replacement row is written, and the model is read again because a
            // reload may have exchanged it.
            Item = again;
            items = FView->Items();
        }
    }
    if (confirmed && Item->Removed()) confirmed = false;
    if (confirmed) {
        Item->Temporary = false;
        Item->Changed();
        for (size_t k = 0; k < edits.size(); ++k) {
            int col = editColumns[k];
            std::string text = edits[k]->Text();
            if (col == 0)
                Item->SetText(text);
            else if (col - 1 < Item->ColCount())
                Item->SetSubItem(col - 1, text);
        }
        if (recSize > 0) {
            // Reading the block back after a confirmed dialog brings in what the controls and
            // handlers left there. Remembering it happens here too, so a cancelled dialog does not
            // change the values offered next time.
            form->GetValues(block.data());
            if (DialogEditInfo == eiKeyinfo)
                Item->SetkeyInfo(block.data());
            else
                Item->SetInfo(block.data());
            if (FromLast) {
                if (StoreLast)
                    StoreControlRecord(listForm, FView, recSize, block.data());
                else
                    FLastRecord = block;
            }
        }
        FView->Invalidate();
        FView->DoChangeItems();
        if (items->IndexOf(Item) != oldIndex) FView->Invalidate();
    }
    return confirmed;
}

// --- print -------------------------------------------------------------------------------------

void TQuorListViewActions::Print(const std::string& Head, bool ShowMessage, TListPrintOrientation Orientation) {
    TPrinter& printer = ::quor::Printer();
    printer.Title = TranslateText("Druckauftrag", 99, 15848);
    printer.Copies = 1;
    printer.Orientation = Orientation == lpoLandscape ? poLandscape : poPortrait;
    // If the print job cannot be started, the user is told and nothing is drawn. From here on
    // EndDoc has to close the job.
    if (!printer.BeginDoc()) {
        std::string text;
        GetCommonTranslation(4002, {}, text);
        Message(text, mtError, false);
        return;
    }
    TCanvas& c = printer.Canvas();
    const int ppi = printer.PixelsPerInch();
    const int pageW = printer.PageWidth(), pageH = printer.PageHeight();
    auto setFont = [&](const TFont& From, TFontStyles Style) {
        c.Font().Assign(From);
        c.Font().SetStyle(Style);
        // Converts points to printer pixels: 10 points at 600 pixels per inch give 83. The
        // negative sign makes it the height of the characters, without the extra space above them.
        c.Font().SetHeight(-MulDiv(From.Size(), ppi, 72));
    };
    int y = 350;
    const int margin = static_cast<int>(pageW * 0.02);
    TFont headFont;
    headFont.Assign(FView->Font());
    headFont.SetSize(14);
    setFont(headFont, fsBold | fsItalic);
    c.Brush().Style = bsClear;
    c.TextOut(pageW / 2 - c.TextWidth(Head) / 2, y - 250, Head);

    const int columns = FView->ColumnsCount();
    int64_t total = margin;
    for (int i = 0; i < columns; ++i) total += std::max(GetColumnRealWidth(FView->Column(i)), 0);
    // A whole-number stretch that spreads the columns over the page. With a page width of 4960 and
    // a total of 1000 the factor is 4. An empty total would divide by zero and gives 1.
    const int factor = total > 0 ? static_cast<int>(pageW / total) : 1;
    // Holds at most 101 positions, for column 0 and 100 sub-items. This matches the limit of 100
    // in the row loop below.
    std::vector<int> xs(static_cast<size_t>(std::min(columns, 101)));
    const std::string caption0 = columns > 0 ? FView->Column(0).Caption : std::string();
    auto textHeight = [&] {
        int h = c.TextHeight(caption0);
        return h > 0 ? h : c.TextHeight("X");
    };
    // Draws the grey band with the captions and also fills xs, which the rows use for their
    // positions. It must therefore run before the first row is printed.
    auto headerBand = [&](bool FirstPage) {
        setFont(FView->Font(), 0);
        int h = c.TextHeight(caption0.empty() ? "X" : caption0);
        c.Brush().Style = bsSolid;
        c.Brush().Color = clSilver;
        c.FillRect(Rect(FirstPage ? margin : 100, y, pageW, y + h));
        setFont(FView->Font(), fsBold);
        c.Brush().Style = bsClear;
        int x = 0;
        for (int i = 0; i < columns; ++i) {
            if (i > 0) x += std::max(GetColumnRealWidth(FView->Column(i - 1)), 0) * factor;
            int colX = i == 0 ? margin : x;
            if (i < static_cast<int>(xs.size())) xs[static_cast<size_t>(i)] = colX;
            c.TextOut(colX, y, FView->Column(i).Caption);
        }
    };
    headerBand(true);
    setFont(FView->Font(), 0);
    int page = 1;
    const std::string pageText = TranslateText("Seite ", 99, 15849);
    c.TextOut(pageW - 2650, 6450 * pageH / 7016, pageText + std::to_string(page));
    auto calls = FView->CallGuard();
    // The model and its count are read at every row: the data handler may reload the rows or
    // swap the model.
    for (int r = 0; r < FView->Items()->count(); ++r) {
        setFont(FView->Font(), 0);
        // Starts a new page when fewer than six lines are left. On a page 7000 high with lines of
        // 100 this happens once y passes 6400. The header is then drawn again, as the new page is
        // blank.
        if (pageH - 6 * textHeight() < y) {
            printer.NewPage();
            ++page;
            std::string footer = TranslateText("Seite # zu #", 99, 15850, std::to_string(page), Head);
            c.TextOut(pageW / 2 - c.TextHeight(footer), 6450 * pageH / 7016, footer);
            y = 250;
            headerBand(false);
        }
        setFont(FView->Font(), 0);
        c.Brush().Style = bsSolid;
        c.Brush().Color = clWhite;
        // Moved on before printing, so the first row stands below the header band and not on it. A
        // position without a row leaves an empty line.
        y += textHeight();
        TQUORBaseListItem* row = FView->RowWithData(r);
        if (!row) continue;
        if (!xs.empty()) c.TextOut(xs[0], y, row->Text());
        const auto& subs = row->SubItems();
        for (size_t i = 0; i < subs.size() && i < 100 && i + 1 < xs.size(); ++i) c.TextOut(xs[i + 1], y, subs[i]);
    }
    printer.EndDoc();
    if (ShowMessage)
        Message(TranslateText("Meldungen wurden auf \"#\" ausgedruckt.", 99, 15851, printer.PrinterName()),
                mtInformation, false);
}

// --- export ------------------------------------------------------------------------------------

std::vector<std::string> TQuorListViewActions::ExportLines() {
    // Returns the header line and one line per row, with the fields separated by tabs. The rows
    // are read through RowWithData, so rows whose data is loaded on demand are complete.
    std::vector<std::string> lines;
    const int columns = FView->ColumnsCount();
    std::string head;
    for (int i = 0; i < columns; ++i) {
        if (i > 0) head += '\t';
        head += ExportField(FView->Column(i).Caption);
    }
    lines.push_back(head);
    auto calls = FView->CallGuard();
    for (int r = 0; r < FView->Items()->count(); ++r) {
        // The data handler may reload the rows or swap the model: the row now at this position.
        TQUORBaseListItem* row = FView->RowWithData(r);
        if (!row) continue;
        std::string line = ExportField(row->Text());
        const auto& subs = row->SubItems();
        // Counts by columns and not by sub-items, so each line has as many fields as the header.
        // With three columns, a row "A" with one sub-item "B" becomes A, tab, B, tab. Extra
        // sub-items are dropped.
        for (int i = 1; i < columns; ++i) {
            line += '\t';
            if (static_cast<size_t>(i - 1) < subs.size()) line += ExportField(subs[static_cast<size_t>(i - 1)]);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

void TQuorListViewActions::ExportToFile(const std::string& FileName) {
    std::string name = FileName;
    // A given name skips the file dialog, and cancelling the dialog ends the export without a
    // message. The rows are collected after that, so the file holds the list as it is once the
    // name is chosen.
    if (name.empty() &&
        !PromptForSaveFile(TranslateText("Als Textdatei exportieren", 99, 15852),
                           TranslateText("Textdatei|*.txt|Alle Dateien|*.*", 99, 15853), "TXT", name))
        return;
    std::string bytes;
    // Converted line by line and joined with Windows line ends in memory. The file is then written
    // in one go.
    for (const std::string& line : ExportLines()) bytes += ToAnsi(line) + "\r\n";
    // Written beside and renamed over an existing file: a full disk leaves the old export whole.
    const bool ok = os::WriteFileAtomically(name, bytes);
    if (ok)
        Message("\"" + name + "\"" + TranslateText(" erfolgreich angelegt.", 99, 15854), mtInformation, false);
    else
        Message(TranslateText("Fehler beim Anlegen von \"#\".", 99, 15855, name), mtError, false);
}

// --- unit ---------------------------------------------------------------------------------------

TQuorListViewActions* ListViewActions(TQUORBaseListView* View) {
    // Returns null for a null view, and also when the view's actions object is of another class,
    // so callers must test the result.
    return View ? dynamic_cast<TQuorListViewActions*>(View->Actions()) : nullptr;
}

void InitializeListViewActionsUnit() {
    // Registers the factory that ties a new actions object to the view it is given. It has to run
    // before a view asks for its actions, or the view will not get this implementation.
    SetListViewActionsFactory(
        [](TQUORBaseListView* View) { return std::make_unique<TQuorListViewActions>(View); });
}

}  // namespace quor

#pragma once
// Rows that say when their memory goes, and the message box answered from a timer: what the
// row-road tests read after a handler's questions.
#include <QTimer>

#include <functional>
#include <string>
#include <unordered_set>

#include "controls/QuorListItems.h"
#include "controls/QuorTreeListView.h"
#include "controls/TreeListItems.h"
#include "forms/QuorMessageDlg.h"
#include "platform/ui/Forms.h"

namespace quor::test::watched {

// Tree rows alive now.
inline std::unordered_set<const void*> gLiveRows;
struct TWatchedRow : TQuorTreeListItem {
  explicit TWatchedRow(TTreeListItemsBase* P) : TQuorTreeListItem(P) { gLiveRows.insert(this); }
  ~TWatchedRow() override { gLiveRows.erase(this); }
};

// The row a handler was given: whether its memory is still there, and its caption.
struct TRowRef {
  std::function<bool()> alive;
  std::function<std::string()> caption;
};
inline TRowRef Ref(TTreeListItemBase* R) {
  return {[R] { return gLiveRows.count(R) > 0; }, [R] { return R->Caption(); }};
}
// A child collection: readable while the row that owns it is.
inline TRowRef Ref(TTreeListItemsBase* Items) {
  TTreeListItemBase* owner = Items->Owner();
  return {[owner] { return gLiveRows.count(owner) > 0; }, [owner] { return owner->Caption(); }};
}
inline TRowRef Ref(TQUORBaseListItem* R) {
  auto token = R->AliveToken();
  return {[token] { return !token.expired(); }, [R] { return R->Caption(); }};
}

// Kept rows "load <Load> row <i>".
inline void FillWatchedTree(TTreeListItemsBase* Items, int Load, int Rows) {
  Items->Clear();
  for (int i = 0; i < Rows; ++i)
    Items->Add([](TTreeListItemsBase* P) { return new TWatchedRow(P); })
        ->SetCaption("load " + std::to_string(Load) + " row " + std::to_string(i));
}

// Answers the next framework message box with Answer once Ready() holds (Yes: mrOk is no Yes).
inline void AnswerWhen(std::function<bool()> Ready, TModalResult Answer = mrOk) {
  QTimer::singleShot(1, [Ready, Answer] {
    if (Ready())
      for (int i = 0; i < Screen->FormCount(); ++i)
        if (auto* f = dynamic_cast<TQuorMessageForm*>(Screen->Forms(i)); f && f->Visible()) {
          f->SetModalResult(Answer);
          return;
        }
    AnswerWhen(Ready, Answer);
  });
}

}  // namespace quor::test::watched

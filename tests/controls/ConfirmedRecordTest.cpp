// A confirmed action acts on the records its question named and only on them. While the question
// (or the record dialog) is open the application's refresh reloads the list, as written the
// ordinary ways: a row's tag is its position, its data a slot of the application's array refilled
// in place, its data a new object per load with the old ones freed, or the application gives each
// row its record's key. Meanwhile nothing changed, the named record was deleted elsewhere, another
// one was, or rows were added before it. The named records are acted on once, or nothing is done
// and the user is told which record the question named; never is another record touched.
#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/QuorListView.h"
#include "controls/QuorListViewActions.h"
#include "controls/QuorTreeListView.h"
#include "forms/FormsTestSupport.h"
#include "forms/QuorForm.h"
#include "forms/WinEdits.h"
#include "forms/winobj.h"
#include "platform/ui/Forms.h"

namespace quor::test::confirmedrecord {
namespace {

enum class TView { List, TreeList, Tree };
enum class TAction { Delete, MultiDelete, Cut, RecordDialog };
enum class TIdentity { TagIsPosition, DataSlotRefilled, DataNewPerLoad, KeyGiven };
enum class TElsewhere { Nothing, NamedDeleted, OtherDeleted, RowsAddedBefore };

const char* Name(TView V) { return V == TView::List ? "list view" : V == TView::TreeList ? "tree list view" : "tree"; }
const char* Name(TAction A) {
  switch (A) {
    case TAction::Delete: return "delete";
    case TAction::MultiDelete: return "multi-row delete";
    case TAction::Cut: return "cut";
    default: return "record dialog";
  }
}
const char* Name(TIdentity I) {
  switch (I) {
    case TIdentity::TagIsPosition: return "tag = position";
    case TIdentity::DataSlotRefilled: return "data = slot refilled in place";
    case TIdentity::DataNewPerLoad: return "data = new object per load";
    default: return "key given by the application";
  }
}
const char* Name(TElsewhere E) {
  switch (E) {
    case TElsewhere::Nothing: return "nothing changed";
    case TElsewhere::NamedDeleted: return "the named record deleted elsewhere";
    case TElsewhere::OtherDeleted: return "another record deleted elsewhere";
    default: return "rows added before it";
  }
}

struct TRecord {
  std::string name;
};

// The application: its records, and the rows it shows them in.
struct TApp {
  TIdentity id;
  std::vector<std::string> db;
  std::array<TRecord, 32> slotArray;
  std::vector<std::unique_ptr<TRecord>> objects;
  std::vector<std::string> deleted;

  // Each load: the old objects go first (their addresses come back).
  void* DataFor(size_t I) {
    switch (id) {
      case TIdentity::TagIsPosition: return nullptr;
      case TIdentity::DataNewPerLoad:
        objects.push_back(std::make_unique<TRecord>(TRecord{db[I]}));
        return objects.back().get();
      default: slotArray[I].name = db[I]; return &slotArray[I];
    }
  }
  std::string RecordOf(void* Data, intptr_t Tag, const std::string& Key) const {
    switch (id) {
      case TIdentity::TagIsPosition:
        return Tag >= 0 && static_cast<size_t>(Tag) < db.size() ? db[static_cast<size_t>(Tag)] : "(no record)";
      case TIdentity::KeyGiven: return Key;
      default: return static_cast<TRecord*>(Data)->name;
    }
  }
  void Forget(const std::string& Record) { db.erase(std::remove(db.begin(), db.end(), Record), db.end()); }
};

class ConfirmedRecordTest : public FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    InitializeWinObj();
    InitializeQuorTreeListViewUnit();
    form = std::make_unique<TForm>(nullptr);
    form->SetName("FormC");
    form->SetBounds(0, 0, 520, 420);
  }
  void TearDown() override {
    form.reset();
    SetListViewMessageFunc(nullptr);
    ClearDataClipboard();
    FinalizeQuorTreeListViewUnit();
    QApplication::processEvents();
    FormsTest::TearDown();
  }
  std::unique_ptr<TForm> form;
};

// One case: the view, the application behind it, and what happens while the question is open.
struct TCase {
  TView view;
  TAction action;
  TIdentity id;
  TElsewhere elsewhere;
};

struct TOutcome {
  std::vector<std::string> acted;  // the records the action went to (deleted or saved into)
  std::vector<std::string> told;   // what the user was told besides the question
};

constexpr const char* kNamed = "Satz 3";
constexpr const char* kNamedToo = "Satz 4";
constexpr const char* kChanged = "GEÄNDERT";

// The view on the form, loaded by the application; answers the view's rows for the checks.
struct TRig {
  std::function<void()> load;
  std::function<void(const std::vector<std::string>&)> select;
  std::function<void()> run;
  // The record the row that shows kChanged belongs to (empty: none shows it).
  std::function<std::vector<std::string>()> savedInto;
};

TRig ListRig(TForm* F, TApp& App, TAction Action) {
  auto* v = new TQUORListView(F);
  v->SetName("List1");
  v->SetAutoSave(false);
  v->SetParent(F);
  v->SetBounds(0, 0, 400, 300);
  v->AddColumn("Name", 150);
  v->AddColumn("Ort", 100);
  v->SetActions(std::make_unique<TQuorListViewActions>(v));
  v->SetMultiSelect(Action == TAction::MultiDelete);
  v->DeleteRequest = true;
  v->AutoItemEdit = true;
  TRig rig;
  rig.load = [v, &App] {
    v->Items()->BeginUpdate();
    v->Items()->Clear();
    App.objects.clear();
    for (size_t i = 0; i < App.db.size(); ++i) {
      TQUORListItem* r = v->Items()->Add(App.db[i]);
      r->SetSubItems({"Bonn"});
      r->Tag = static_cast<int32_t>(i);
      r->Data = App.DataFor(i);
      if (App.id == TIdentity::KeyGiven) r->RecordKey = App.db[i];
    }
    v->Items()->EndUpdate();
  };
  v->OnDeleteAction = [v, &App, load = rig.load](TObject*, TQUORBaseListItem* R) {
    const std::string record = App.RecordOf(R->Data, R->Tag, R->RecordKey);
    App.deleted.push_back(record);
    App.Forget(record);
    load();
    (void)v;
  };
  rig.select = [v](const std::vector<std::string>& Names) {
    for (int i = 0; i < v->Items()->count(); ++i) {
      TQUORBaseListItem* r = v->Items()->GetItem(i);
      if (std::find(Names.begin(), Names.end(), r->Text()) == Names.end()) continue;
      if (!v->Selected()) v->SetSelected(r);
      r->SetSelected(true);
    }
  };
  rig.run = [v, Action] {
    if (Action == TAction::Cut) {
      v->AutoItemClipboard = true;
      v->RunAction(lva_CutClipboard);
    } else if (Action == TAction::RecordDialog) {
      v->RunAction(lva_Edit);
    } else {
      v->RunAction(lva_Delete);
    }
  };
  rig.savedInto = [v, &App] {
    std::vector<std::string> into;
    for (int i = 0; i < v->Items()->count(); ++i) {
      TQUORBaseListItem* r = v->Items()->GetItem(i);
      if (r->Text() == kChanged) into.push_back(App.RecordOf(r->Data, r->Tag, r->RecordKey));
    }
    return into;
  };
  return rig;
}

TRig TreeRig(TForm* F, TApp& App, TAction Action, bool Nested) {
  auto* v = new TQuorTreeListview(F);
  v->SetParent(F);
  v->SetBounds(10, 10, 480, 360);
  v->AddColumn("Name", 150);
  v->AddColumn("Ort", 100);
  v->SetMultiSelect(Action == TAction::MultiDelete);
  v->DeleteRequest = true;
  v->AutoItemEdit = true;
  TRig rig;
  rig.load = [v, &App, Nested] {
    v->BeginUpdate();
    v->Items()->Clear();
    App.objects.clear();
    TTreeListItemsBase* under = v->Items();
    if (Nested) {
      TTreeListItemBase* group = v->Items()->Add("Gruppe");
      under = group->Children();
      group->SetExpanded(true);
    }
    for (size_t i = 0; i < App.db.size(); ++i) {
      TTreeListItemBase* r = under->Add(App.db[i]);
      r->SetColText(1, "Bonn");
      r->SetTag(static_cast<intptr_t>(i));
      r->SetData(App.DataFor(i));
      if (App.id == TIdentity::KeyGiven) r->SetID(App.db[i]);
    }
    v->EndUpdate();
  };
  v->OnActionDelete = [&App, load = rig.load](TObject*, TTreeListItemBase* R) {
    const std::string record = App.RecordOf(R->Data(), R->Tag(), R->ID());
    App.deleted.push_back(record);
    App.Forget(record);
    load();
  };
  rig.select = [v](const std::vector<std::string>& Names) {
    v->Items()->WalkPreOrder([&](TTreeListItemBase* I) {
      if (std::find(Names.begin(), Names.end(), I->Caption()) != Names.end()) {
        if (!v->Selected()) v->SetSelected(I);
        I->SetSelected(true);
      }
      return TTreeListItemsBase::TWalk::Continue;
    });
  };
  rig.run = [v, Action] { v->ActionRun(Action == TAction::RecordDialog ? lva_Edit : lva_Delete); };
  rig.savedInto = [v, &App] {
    std::vector<std::string> into;
    v->Items()->WalkPreOrder([&](TTreeListItemBase* I) {
      if (I->Caption() == kChanged) into.push_back(App.RecordOf(I->Data(), I->Tag(), I->ID()));
      return TTreeListItemsBase::TWalk::Continue;
    });
    return into;
  };
  return rig;
}

// What the refresh finds changed by another workstation.
void ChangeElsewhere(TApp& App, TElsewhere E, const std::vector<std::string>& Named) {
  switch (E) {
    case TElsewhere::Nothing: break;
    case TElsewhere::NamedDeleted: App.Forget(Named.front()); break;
    case TElsewhere::OtherDeleted: App.Forget("Satz 1"); break;
    case TElsewhere::RowsAddedBefore: App.db.insert(App.db.begin(), {"Neu A", "Neu B"}); break;
  }
}

// Runs the record dialog of the view on Rig: Fn once it shows.
void WhenRecordDialogShows(TForm* F, std::function<void(TQuorSizedDialogForm*)> Fn) {
  auto* timer = new QTimer(nullptr);
  QObject::connect(timer, &QTimer::timeout, [timer, Fn] {
    for (int i = 0; i < Screen->FormCount(); ++i)
      if (auto* d = dynamic_cast<TQuorSizedDialogForm*>(Screen->Forms(i)); d && d->Visible()) {
        timer->stop();
        timer->deleteLater();
        Fn(d);
        return;
      }
  });
  timer->start(2);
  (void)F;
}

TOutcome RunCase(TForm* F, const TCase& C, TApp& App) {
  App.db.clear();
  for (int i = 0; i < 8; ++i) App.db.push_back("Satz " + std::to_string(i));
  TRig rig = C.view == TView::List ? ListRig(F, App, C.action) : TreeRig(F, App, C.action, C.view == TView::Tree);
  rig.load();
  std::vector<std::string> named{kNamed};
  if (C.action == TAction::MultiDelete) named.push_back(kNamedToo);
  rig.select(named);
  TOutcome out;
  auto elsewhere = [&] {
    ChangeElsewhere(App, C.elsewhere, named);
    rig.load();  // the timer's refresh
  };
  SetListViewMessageFunc([&](const std::string& Text, int, bool YesNo) {
    if (!YesNo) {
      out.told.push_back(Text);
      return int(mrOk);
    }
    elsewhere();
    return int(mrYes);
  });
  if (C.action == TAction::RecordDialog) {
    WhenRecordDialogShows(F, [&](TQuorSizedDialogForm* D) {
      auto* edit = dynamic_cast<TQuorEdit*>(D->FindComponent("TQuorEdit0"));
      if (edit) edit->SetText(kChanged);
      elsewhere();
      D->OkBtn()->Click();
    });
  }
  rig.run();
  out.acted = C.action == TAction::RecordDialog ? rig.savedInto() : App.deleted;
  SetListViewMessageFunc(nullptr);
  return out;
}

TEST_F(ConfirmedRecordTest, ActsOnlyOnTheNamedRecordsOrTellsAfterAReload) {
  int cases = 0, acted = 0, told = 0;
  for (TView view : {TView::List, TView::TreeList, TView::Tree})
    for (TAction action : {TAction::Delete, TAction::MultiDelete, TAction::Cut, TAction::RecordDialog})
      for (TIdentity id :
           {TIdentity::TagIsPosition, TIdentity::DataSlotRefilled, TIdentity::DataNewPerLoad, TIdentity::KeyGiven})
        for (TElsewhere e :
             {TElsewhere::Nothing, TElsewhere::NamedDeleted, TElsewhere::OtherDeleted, TElsewhere::RowsAddedBefore}) {
          // The trees have no cut.
          if (view != TView::List && action == TAction::Cut) continue;
          SCOPED_TRACE(std::string(Name(view)) + ", " + Name(action) + ", " + Name(id) + ", " + Name(e));
          auto owner = std::make_unique<TForm>(nullptr);
          owner->SetBounds(0, 0, 520, 420);
          TApp app;
          app.id = id;
          const TOutcome out = RunCase(owner.get(), {view, action, id, e}, app);
          ++cases;
          std::vector<std::string> named{kNamed};
          if (action == TAction::MultiDelete) named.push_back(kNamedToo);
          // Never another record, each named one at most once.
          for (const std::string& r : out.acted)
            EXPECT_NE(std::find(named.begin(), named.end(), r), named.end()) << "acted on " << r;
          for (const std::string& n : named) {
            const auto times = std::count(out.acted.begin(), out.acted.end(), n);
            EXPECT_LE(times, 1) << n;
            if (times == 1) {
              ++acted;
              continue;
            }
            // Not acted on: the user is told, naming the record.
            const bool namedInTold = std::any_of(out.told.begin(), out.told.end(), [&](const std::string& T) {
              return T.find("\"" + n + "\"") != std::string::npos;
            });
            EXPECT_TRUE(namedInTold) << n << " neither acted on nor told";
            ++told;
          }
          // Where the application gives the key, a record still there is always found again;
          // where nothing changed, a row that shows and keeps the same is the same record.
          const bool firstStillThere = e != TElsewhere::NamedDeleted;
          if (firstStillThere && (id == TIdentity::KeyGiven ||
                                  (e == TElsewhere::Nothing && id != TIdentity::DataNewPerLoad))) {
            EXPECT_EQ(std::count(out.acted.begin(), out.acted.end(), kNamed), 1) << "the named record is there";
          }
          // Nothing is told when everything the question named was acted on.
          if (out.acted.size() == named.size()) {
            EXPECT_TRUE(out.told.empty()) << out.told.front();
          }
          QApplication::processEvents();
        }
  std::printf("%d cases: %d named records acted on, %d told\n", cases, acted, told);
}

}  // namespace
}  // namespace quor::test::confirmedrecord

// Every road by which events enter our code opens a hold of its road on its object: each road
// of the list is driven for real and the code it reaches looks at the holds standing. Driven
// through what belongs to no form (or to a control only through SetBelongsTo), every road's
// hold keeps a release waiting.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QObject>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "platform/ui/DragDrop.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"
#include "platform/ui/NestedLoop.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/UiThread.h"
#include "support/UiTest.h"

namespace quor {
namespace {

// A windowed control that reports its paints.
class TPaintProbe : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;
  std::function<void()> OnPainted;

 protected:
  void Paint() override {
    if (OnPainted) OnPainted();
  }
};

class HoldRoads : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUi();
    test::UseFixedScreen();
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(0, 0, 300, 200);
    panel = new TPaintProbe(form.get());
    panel->SetParent(form.get());
    panel->SetBounds(10, 10, 120, 120);
    panel->SetTabStop(true);
    form->Show();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    form.reset();
    QCoreApplication::processEvents();
    SetScreenProvider(nullptr);
  }
  std::unique_ptr<TForm> form;
  TPaintProbe* panel = nullptr;
};

using TSeen = std::function<void(const TObject* Object)>;
// Each probe drives its road for real; Seen(Object) is called from the code the road reaches.
using TProbes = std::map<TRoad, std::function<void(const TSeen&)>>;

// The roads driven through Host, a shown form, and Probe, a control on it: a key, a close, a
// paint, a scroll bar, a button, a call from another thread and a drag.
TProbes WindowRoads(TForm* Host, TPaintProbe* Probe) {
  TProbes probes;
  probes[TRoad::WindowEvent] = [=](const TSeen& Seen) {
    Probe->OnKeyDown = [&](TObject*, uint16_t&, TShiftState) { Seen(Probe); };
    QKeyEvent key(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
    QCoreApplication::sendEvent(Probe->Handle(), &key);
    Probe->OnKeyDown = nullptr;
  };
  probes[TRoad::FormEvent] = [=](const TSeen& Seen) {
    Host->OnClose = [&](TObject*, TCloseAction& Action) {
      Seen(Host);
      Action = caNone;
    };
    QCloseEvent close;
    QCoreApplication::sendEvent(Host->Handle(), &close);
    Host->OnClose = nullptr;
  };
  probes[TRoad::Paint] = [=](const TSeen& Seen) {
    Probe->OnPainted = [&] { Seen(Probe); };
    Probe->Handle()->repaint();
    Probe->OnPainted = nullptr;
  };
  probes[TRoad::ScrollBar] = [=](const TSeen& Seen) {
    auto* bar = new QuorScrollBar(Qt::Vertical, Probe->Handle());
    bar->setRange(0, 10);
    QObject::connect(bar, &QScrollBar::valueChanged, [&] { Seen(Probe); });
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &down);
    delete bar;
  };
  probes[TRoad::Signal] = [=](const TSeen& Seen) {
    auto* button = new TButton(Host);
    button->SetParent(Host);
    button->OnClick = [&, button](TObject*) { Seen(button); };
    static_cast<QPushButton*>(button->Handle())->click();
    delete button;
  };
  probes[TRoad::UiThreadCall] = [](const TSeen& Seen) {
    bool done = false;
    std::thread t([&] {
      RunOnUiThread([&] { Seen(nullptr); });
      done = true;
    });
    EXPECT_TRUE(test::WaitFor([&] { return done; }));
    t.join();
  };
  probes[TRoad::Drag] = [=](const TSeen& Seen) {
    auto* target = new TPanel(Host);
    target->SetParent(Host);
    target->SetBounds(150, 10, 100, 100);
    target->OnDragOver = [&, target](TObject*, TObject*, int, int, TDragState, bool& Accept) {
      Seen(target);
      Accept = true;
    };
    SetDragTargetFinder([target](TPoint) { return target; });
    StartDrag(Probe, true, 0);
    DragMouseMove(target->ClientToScreen({5, 5}));
    DragCancel();
    SetDragTargetFinder(nullptr);
    delete target;
  };
  return probes;
}

// Drives every road: where one reaches our code a hold of that road stands on the object it
// names, and Kept (when given) answers true.
void DriveEveryRoad(const TProbes& Probes, const std::function<bool()>& Kept = nullptr) {
  for (int r = 0; r < static_cast<int>(TRoad::Count); ++r) {
    const TRoad road = static_cast<TRoad>(r);
    SCOPED_TRACE(RoadName(road));
    auto probe = Probes.find(road);
    if (probe == Probes.end()) {
      ADD_FAILURE() << "no probe drives this road";
      continue;
    }
    int reached = 0, held = 0, kept = 0;
    probe->second([&](const TObject* Object) {
      ++reached;
      held += HeldOnRoad(road, Object) ? 1 : 0;
      if (Kept) kept += Kept() ? 1 : 0;
    });
    EXPECT_GT(reached, 0) << "the road did not reach our code";
    EXPECT_EQ(held, reached) << "the road reached our code without a hold of its own on its object";
    if (Kept) EXPECT_EQ(kept, reached) << "a release went on while code of what belongs to no form ran";
  }
}

TEST_F(HoldRoads, EveryRoadOpensAHoldOfItsOwnOnItsObject) {
  TProbes probes = WindowRoads(form.get(), panel);
  probes[TRoad::Handler] = [&](const TSeen& Seen) { SafeCall(panel, [&] { Seen(panel); }); };
  probes[TRoad::QueuedCall] = [&](const TSeen& Seen) {
    bool ran = false;
    QueueCall(panel, [&] {
      ran = true;
      Seen(panel);
    });
    EXPECT_TRUE(test::WaitFor([&] { return ran; }));
  };
  probes[TRoad::WorkerPost] = [&](const TSeen& Seen) {
    QObject context;
    bool ran = false;
    std::thread([&] {
      PostFromWorker(&context, panel, panel->AliveToken(), [&] {
        ran = true;
        Seen(panel);
      });
    }).join();
    EXPECT_TRUE(test::WaitFor([&] { return ran; }));
  };
  probes[TRoad::Timer] = [&](const TSeen& Seen) {
    auto* timer = new TTimer(form.get());
    bool ran = false;
    timer->SetInterval(1);
    timer->SetOnTimer([&, timer](TObject*) {
      timer->SetEnabled(false);
      ran = true;
      Seen(timer);
    });
    EXPECT_TRUE(test::WaitFor([&] { return ran; }));
    delete timer;
  };
  probes[TRoad::NestedLoop] = [&](const TSeen& Seen) {
    TForm dialog(nullptr);
    QTimer::singleShot(0, [&] {
      Seen(&dialog);
      dialog.SetModalResult(mrOk);
    });
    dialog.ShowModal();
  };

  DriveEveryRoad(probes);
  QCoreApplication::processEvents();
  EXPECT_EQ(HoldCount(), 0u);
  EXPECT_EQ(FreeLaterPending(), 0u);
}

// Each road driven through an object that belongs to no form, or through a window of its own
// that a control of another form made (a drop-down): the code it reaches must keep that other
// form from being freed, whatever object its hold names.
TEST_F(HoldRoads, EveryRoadThroughWhatBelongsToNoFormKeepsEveryRelease) {
  auto released = std::make_unique<TForm>(nullptr);
  auto* maker = new TPanel(released.get());
  maker->SetParent(released.get());
  // A window of its own (no owner, no parent) that belongs to the maker, as a drop-down does.
  auto dropDown = std::make_unique<TForm>(nullptr);
  SetBelongsTo(dropDown.get(), maker);
  dropDown->SetBounds(320, 0, 300, 200);
  auto* inDropDown = new TPaintProbe(dropDown.get());
  inDropDown->SetParent(dropDown.get());
  inDropDown->SetBounds(10, 10, 120, 120);
  inDropDown->SetTabStop(true);
  dropDown->Show();
  // A component in no form (an owner-less timer's kind).
  TComponent loose(nullptr);
  QCoreApplication::processEvents();

  TProbes probes = WindowRoads(dropDown.get(), inDropDown);
  probes[TRoad::Handler] = [&](const TSeen& Seen) { SafeCall(&loose, [&] { Seen(&loose); }); };
  probes[TRoad::QueuedCall] = [&](const TSeen& Seen) {
    int ran = 0;
    QueueCall(&loose, [&] {
      ++ran;
      Seen(&loose);
    });
    QueueOnUiThread([&] {
      ++ran;
      Seen(nullptr);
    });
    EXPECT_TRUE(test::WaitFor([&] { return ran == 2; }));
  };
  probes[TRoad::WorkerPost] = [&](const TSeen& Seen) {
    QObject context;
    bool ran = false;
    std::thread([&] {
      PostFromWorker(&context, nullptr, {}, [&] {
        ran = true;
        Seen(nullptr);
      });
    }).join();
    EXPECT_TRUE(test::WaitFor([&] { return ran; }));
  };
  probes[TRoad::Timer] = [&](const TSeen& Seen) {
    auto timer = std::make_unique<TTimer>(nullptr);
    TTimer* t = timer.get();
    bool ran = false;
    t->SetInterval(1);
    t->SetOnTimer([&, t](TObject*) {
      t->SetEnabled(false);
      ran = true;
      Seen(t);
    });
    EXPECT_TRUE(test::WaitFor([&] { return ran; }));
  };
  probes[TRoad::NestedLoop] = [&](const TSeen& Seen) {
    TPopupMenu menu(nullptr);
    auto* item = new TMenuItem(&menu);
    item->SetCaption("Item");
    menu.Items()->Add(item);
    bool seen = false;
    std::function<void()> look = [&] {
      auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!open) {
        QTimer::singleShot(1, look);
        return;
      }
      if (!seen) Seen(&menu);
      seen = true;
      open->close();
    };
    QTimer::singleShot(0, look);
    menu.Popup(10, 10);
  };

  DriveEveryRoad(probes, [&] { return HoldsKeep(released.get()); });
  // Outside every road the form is free to go.
  EXPECT_FALSE(HoldsKeep(released.get()));
  QCoreApplication::processEvents();
  EXPECT_EQ(HoldCount(), 0u);
}

}  // namespace
}  // namespace quor

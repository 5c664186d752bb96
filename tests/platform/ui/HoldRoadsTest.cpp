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

TEST_F(HoldRoads, EveryRoadOpensAHoldOfItsOwnOnItsObject) {
  // Each probe drives its road for real; Seen(Object) is called from the code the road reaches
  // and answers whether a hold of that road stands on Object.
  using TSeen = std::function<void(const TObject* Object)>;
  std::map<TRoad, std::function<void(const TSeen&)>> probes;
  probes[TRoad::WindowEvent] = [&](const TSeen& Seen) {
    panel->OnKeyDown = [&](TObject*, uint16_t&, TShiftState) { Seen(panel); };
    QKeyEvent key(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
    QCoreApplication::sendEvent(panel->Handle(), &key);
    panel->OnKeyDown = nullptr;
  };
  probes[TRoad::FormEvent] = [&](const TSeen& Seen) {
    form->OnClose = [&](TObject*, TCloseAction& Action) {
      Seen(form.get());
      Action = caNone;
    };
    QCloseEvent close;
    QCoreApplication::sendEvent(form->Handle(), &close);
    form->OnClose = nullptr;
  };
  probes[TRoad::Paint] = [&](const TSeen& Seen) {
    panel->OnPainted = [&] { Seen(panel); };
    panel->Handle()->repaint();
    panel->OnPainted = nullptr;
  };
  probes[TRoad::ScrollBar] = [&](const TSeen& Seen) {
    auto* bar = new QuorScrollBar(Qt::Vertical, panel->Handle());
    bar->setRange(0, 10);
    QObject::connect(bar, &QScrollBar::valueChanged, [&] { Seen(panel); });
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &down);
    delete bar;
  };
  probes[TRoad::Signal] = [&](const TSeen& Seen) {
    auto* button = new TButton(form.get());
    button->SetParent(form.get());
    button->OnClick = [&, button](TObject*) { Seen(button); };
    static_cast<QPushButton*>(button->Handle())->click();
    delete button;
  };
  probes[TRoad::Handler] = [&](const TSeen& Seen) { SafeCall(panel, [&] { Seen(panel); }); };
  probes[TRoad::QueuedCall] = [&](const TSeen& Seen) {
    bool ran = false;
    QueueCall(panel, [&] {
      ran = true;
      Seen(panel);
    });
    EXPECT_TRUE(test::WaitFor([&] { return ran; }));
  };
  probes[TRoad::UiThreadCall] = [&](const TSeen& Seen) {
    bool done = false;
    std::thread t([&] {
      RunOnUiThread([&] { Seen(nullptr); });
      done = true;
    });
    EXPECT_TRUE(test::WaitFor([&] { return done; }));
    t.join();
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
  probes[TRoad::Drag] = [&](const TSeen& Seen) {
    auto* target = new TPanel(form.get());
    target->SetParent(form.get());
    target->SetBounds(150, 10, 100, 100);
    target->OnDragOver = [&, target](TObject*, TObject*, int, int, TDragState, bool& Accept) {
      Seen(target);
      Accept = true;
    };
    SetDragTargetFinder([target](TPoint) { return target; });
    StartDrag(panel, true, 0);
    DragMouseMove(target->ClientToScreen({5, 5}));
    DragCancel();
    SetDragTargetFinder(nullptr);
    delete target;
  };
  probes[TRoad::NestedLoop] = [&](const TSeen& Seen) {
    TForm dialog(nullptr);
    QTimer::singleShot(0, [&] {
      Seen(&dialog);
      dialog.SetModalResult(mrOk);
    });
    dialog.ShowModal();
  };

  for (int r = 0; r < static_cast<int>(TRoad::Count); ++r) {
    const TRoad road = static_cast<TRoad>(r);
    SCOPED_TRACE(RoadName(road));
    auto probe = probes.find(road);
    if (probe == probes.end()) {
      ADD_FAILURE() << "no probe drives this road";
      continue;
    }
    int reached = 0, held = 0;
    probe->second([&](const TObject* Object) {
      ++reached;
      held += HeldOnRoad(road, Object) ? 1 : 0;
    });
    EXPECT_GT(reached, 0) << "the road did not reach our code";
    EXPECT_EQ(held, reached) << "the road reached our code without a hold of its own on its object";
  }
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

  using TSeen = std::function<void(const TObject* Object)>;
  std::map<TRoad, std::function<void(const TSeen&)>> probes;
  probes[TRoad::WindowEvent] = [&](const TSeen& Seen) {
    inDropDown->OnKeyDown = [&](TObject*, uint16_t&, TShiftState) { Seen(inDropDown); };
    QKeyEvent key(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
    QCoreApplication::sendEvent(inDropDown->Handle(), &key);
    inDropDown->OnKeyDown = nullptr;
  };
  probes[TRoad::FormEvent] = [&](const TSeen& Seen) {
    dropDown->OnClose = [&](TObject*, TCloseAction& Action) {
      Seen(dropDown.get());
      Action = caNone;
    };
    QCloseEvent close;
    QCoreApplication::sendEvent(dropDown->Handle(), &close);
    dropDown->OnClose = nullptr;
  };
  probes[TRoad::Paint] = [&](const TSeen& Seen) {
    inDropDown->OnPainted = [&] { Seen(inDropDown); };
    inDropDown->Handle()->repaint();
    inDropDown->OnPainted = nullptr;
  };
  probes[TRoad::ScrollBar] = [&](const TSeen& Seen) {
    auto* bar = new QuorScrollBar(Qt::Vertical, inDropDown->Handle());
    bar->setRange(0, 10);
    QObject::connect(bar, &QScrollBar::valueChanged, [&] { Seen(inDropDown); });
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &down);
    delete bar;
  };
  probes[TRoad::Signal] = [&](const TSeen& Seen) {
    auto* button = new TButton(dropDown.get());
    button->SetParent(dropDown.get());
    button->OnClick = [&, button](TObject*) { Seen(button); };
    static_cast<QPushButton*>(button->Handle())->click();
    delete button;
  };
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
  probes[TRoad::UiThreadCall] = [&](const TSeen& Seen) {
    bool done = false;
    std::thread t([&] {
      RunOnUiThread([&] { Seen(nullptr); });
      done = true;
    });
    EXPECT_TRUE(test::WaitFor([&] { return done; }));
    t.join();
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
  probes[TRoad::Drag] = [&](const TSeen& Seen) {
    auto* target = new TPanel(dropDown.get());
    target->SetParent(dropDown.get());
    target->SetBounds(150, 10, 100, 100);
    target->OnDragOver = [&, target](TObject*, TObject*, int, int, TDragState, bool& Accept) {
      Seen(target);
      Accept = true;
    };
    SetDragTargetFinder([target](TPoint) { return target; });
    StartDrag(inDropDown, true, 0);
    DragMouseMove(target->ClientToScreen({5, 5}));
    DragCancel();
    SetDragTargetFinder(nullptr);
    delete target;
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

  for (int r = 0; r < static_cast<int>(TRoad::Count); ++r) {
    const TRoad road = static_cast<TRoad>(r);
    SCOPED_TRACE(RoadName(road));
    auto probe = probes.find(road);
    if (probe == probes.end()) {
      ADD_FAILURE() << "no probe drives this road";
      continue;
    }
    int reached = 0, held = 0, kept = 0;
    probe->second([&](const TObject* Object) {
      ++reached;
      held += HeldOnRoad(road, Object) ? 1 : 0;
      kept += HoldsKeep(released.get()) ? 1 : 0;
    });
    EXPECT_GT(reached, 0) << "the road did not reach our code";
    EXPECT_EQ(held, reached) << "the road reached our code without a hold of its own on its object";
    EXPECT_EQ(kept, reached) << "a release went on while code of what belongs to no form ran";
  }
  // Outside every road the form is free to go.
  EXPECT_FALSE(HoldsKeep(released.get()));
  QCoreApplication::processEvents();
  EXPECT_EQ(HoldCount(), 0u);
}

}  // namespace
}  // namespace quor

// Every road by which events enter our code opens a hold of its road on its object: each road
// of the list is driven for real and the code it reaches looks at the holds standing.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QKeyEvent>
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

}  // namespace
}  // namespace quor

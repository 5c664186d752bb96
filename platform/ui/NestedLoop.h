#pragma once
// Nested event loops and holds. A nested loop (a modal form, a message box, a popup menu,
// ProcessMessages) says when it runs, so that code it suspends can tell what happened meanwhile.
// A hold says that code of ours runs for an object (an event delivered to it, a handler, a
// queued call, a timer, a wait). What is released waits for the holds on itself, on what is
// inside it and on the form that holds it; anything else is freed back in the event loop.
// What cannot be placed counts as held: a hold on no object, or on one that belongs to no form,
// keeps every release waiting until it ends. UI thread only.

#include <cstdint>
#include <functional>
#include <memory>

namespace quor {

class TObject;

// Every road by which events enter our code. Each opens a hold (of its road) on the object it
// runs for, and only the places named here open holds.
enum class TRoad : uint8_t {
  WindowEvent,  // a platform event delivered to a control's window (input, focus, the wheel)
  FormEvent,    // a platform event delivered to a form's window (its close request, activation)
  Paint,        // a paint of a window
  ScrollBar,    // an event of a list's scroll bar (clicks, its repeat timer, its own menu)
  Signal,       // a signal of a window (a button's click, a text's change, a selection)
  Handler,      // a handler called for a control from any of the above (SafeCall)
  QueuedCall,   // a call queued on the user-interface thread (QueueCall, PostMessage)
  UiThreadCall, // a call from another thread that waits for the user-interface thread
  WorkerPost,   // a worker thread's result or message posted to its receiver (PostFromWorker)
  Timer,        // a timer's event
  Drag,         // a drag passing over or dropped on a control
  NestedLoop,   // a wait that handles events (a modal form, a modal child, a menu, a dialog,
                // the steps of a long job)
  Count
};
const char* RoadName(TRoad Road);

// Held while a nested event loop runs. Scopes may end in any order.
class TNestedLoopScope {
 public:
  TNestedLoopScope();
  ~TNestedLoopScope();
  TNestedLoopScope(const TNestedLoopScope&) = delete;
  TNestedLoopScope& operator=(const TNestedLoopScope&) = delete;

 private:
  uint64_t fTicket;
  uint64_t fParent;  // the loop that ran when this one started
};

// Grows whenever a nested loop starts or ends.
uint64_t NestedLoopTicket();
// The ticket at which the innermost running nested loop started; 0 outside any.
uint64_t NestedLoopStartTicket();
// How often code running in the loop started at Ticket (0: the application's own) got control
// back from a nested loop it opened; UINT64_MAX once that loop has ended.
uint64_t LoopResumes(uint64_t Ticket);

// A loop that waits for something by handling events (a form shown as modal in a loop of its
// own, a background task): one nested loop for the whole wait, so what is made in one round is
// not older than the loop in the next. No code of the caller may run between its rounds.
class TWaitLoop {
 public:
  TWaitLoop() = default;
  TWaitLoop(const TWaitLoop&) = delete;
  TWaitLoop& operator=(const TWaitLoop&) = delete;
  // Handles every pending event.
  void ProcessMessages();
  // Waits for one event and handles it.
  void HandleMessage();

 private:
  TNestedLoopScope fScope;
};

// Handles every pending event in a nested loop of its own, then frees what nothing holds.
void ProcessMessagesOnce();

// A hold of Road on Object (nullptr: on no object in particular). Lives on the stack only.
class THold {
 public:
  THold(const TObject* Object, TRoad Road);
  ~THold();
  THold(const THold&) = delete;
  THold& operator=(const THold&) = delete;
};

// Object (a timer, a drop-down or popup window a control makes, with no owner or parent of its
// own) belongs to Maker: a hold on it is a hold on Maker and its form. Maker nullptr: forgotten.
void SetBelongsTo(const TObject* Object, const TObject* Maker);

// Holds standing now.
size_t HoldCount();
// The serial of the innermost hold standing now; 0 when none stands.
uint64_t InnermostHold();
// As InnermostHold, when that hold was opened inside the innermost running nested loop (or
// outside any); 0 otherwise: the code running now has no hold of its own there (a bare Qt timer
// inside a modal loop), and the holds standing are the suspended code's.
uint64_t InnermostHoldHere();
// True while the hold of that serial stands.
bool HoldStands(uint64_t Serial);
// Changes whenever a hold is opened or ends.
uint64_t HoldsGeneration();
// True while a hold stands on Object or on a control or component inside it; with Since, only
// holds opened inside the nested loop that started at that ticket (or in loops started later).
bool Held(const TObject* Object, uint64_t Since = 0);
// True while a hold stands on anything of Object's form (Object itself when it is in no form),
// or one that keeps every release; with Since as Held.
bool FormHeld(const TObject* Object, uint64_t Since = 0);
// Calls Fn(loop ticket) for every hold or group of holds standing now that FormHeld counts, with
// the ticket of the loop it was opened in.
void ForEachHoldOn(const TObject* Object, const std::function<void(uint64_t Loop)>& Fn);
// True while a hold of Road stands on Object (any object when Object is nullptr).
bool HeldOnRoad(TRoad Road, const TObject* Object);
// True while Object waits for a hold before it may be freed (on itself, inside it or on the
// form that holds it, or one that keeps every release).
bool HoldsKeep(const TObject* Object);
// True while the window of Object (a control being freed) waits for a hold: as HoldsKeep, but
// a wait on its form (a modal loop, whose code is suspended) does not keep it.
bool HoldsKeepWindow(const TObject* Object);
// Runs Fn when the innermost hold standing now has ended, synchronously as it ends (at once
// when no hold stands); not at all when Alive expired meanwhile.
void AfterHold(std::function<void()> Fn, std::weak_ptr<void> Alive);

// Deletes Object once no hold keeps it (HoldsKeep), back in an event loop.
void FreeLater(TObject* Object);
// Runs Free back in an event loop once the holds that keep For's window now (HoldsKeepWindow)
// have ended; For nullptr: once no hold standing now runs. Not at all when Alive expired
// meanwhile.
void FreeLater(std::function<void()> Free, const TObject* For, std::weak_ptr<void> Alive = {});
// Objects waiting for FreeLater.
size_t FreeLaterPending();
// Frees what nothing keeps now (ProcessMessages, the end of the program).
void FreePending();

}  // namespace quor

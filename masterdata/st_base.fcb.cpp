#include "masterdata/st_base.fcb.h"

#include "base/Basics.CodeTables.h"
#include "masterdata/MemoryMappedFile.h"

namespace quor {

namespace {
// Switches the object's reports for the lifetime of the scope and restores them after.
class TReportsScope {
public:
    TReportsScope(tObjectFCB& o, bool on) : fObject(o), fSaved(o.ShowErrors()) { o.SetShowErrors(on); }
    ~TReportsScope() { fObject.SetShowErrors(fSaved); }

private:
    tObjectFCB& fObject;
    bool fSaved;
};
}  // namespace

TStammFileFcbBackEnd::TStammFileFcbBackEnd(std::string FileName, int32_t RecordSize)
    : fFileName(std::move(FileName)), fRecordSize(RecordSize) {
    ThreadObject();
}

TStammFileFcbBackEnd::~TStammFileFcbBackEnd() {
    for (auto& [tid, o] : Objectfcbs) o->Done();
}

tObjectFCB& TStammFileFcbBackEnd::ThreadObject() {
    auto& slot = Objectfcbs[CurrentThreadId()];
    if (!slot) {
        slot = std::make_unique<tObjectFCB>(fFileName, true, fRecordSize);
        slot->SetShowErrors(true);
    }
    return *slot;
}

void TStammFileFcbBackEnd::Open() {
    tObjectFCB& o = ThreadObject();
    o.SetRO(true);
    o.Open();
}

bool TStammFileFcbBackEnd::TryOpen() {
    tObjectFCB& o = ThreadObject();
    o.SetRO(true);
    TReportsScope quiet(o, false);
    return o.Open();
}

void TStammFileFcbBackEnd::OpenWritable() {
    tObjectFCB& o = ThreadObject();
    o.SetRO(false);
    o.Open();
}

bool TStammFileFcbBackEnd::TryOpenWritable() {
    tObjectFCB& o = ThreadObject();
    const bool saved = o.ShowErrors();
    o.SetRO(false);
    o.SetShowErrors(false);
    bool ok = o.Open();
    if (!ok) {
        o.SetShowErrors(true);
        o.SetRO(true);
        o.Open();
    }
    o.SetShowErrors(saved);
    return ok;
}

void TStammFileFcbBackEnd::NetOpen(bool ReadOnly, bool OverwriteMode) {
    tObjectFCB& o = ThreadObject();
    if (o.IsOpen() && o.IsRO() == ReadOnly) return;
    if (o.IsOpen()) o.Close();
    o.SetRO(ReadOnly);
    o.OpenNet(OverwriteMode);
}

void TStammFileFcbBackEnd::Create() {
    tObjectFCB& o = ThreadObject();
    o.SetRO(false);
    o.CreateNew();
}

void TStammFileFcbBackEnd::CloseAll() {
    for (auto& [tid, o] : Objectfcbs) o->Close();
}

std::string TStammFileFcbBackEnd::FileName() { return DecodeFileText(ThreadObject().FCB().name, true, true); }

void TStammFileFcbBackEnd::Delete(int32_t RecNo) {
    tObjectFCB& o = ThreadObject();
    o.UseBigBuffer();
    o.DeleteEnt(RecNo);
    o.UseSmallBuffer();
}

void TStammFileFcbBackEnd::ReAssign(const std::string& FileName) {
    fFileName = FileName;
    for (auto& [tid, o] : Objectfcbs) o->ReAssign(FileName);
}

void TStammFileFcbBackEnd::ClearThread(uint32_t ThreadId) {
    auto it = Objectfcbs.find(ThreadId);
    if (it == Objectfcbs.end()) return;
    it->second->Done();
    Objectfcbs.erase(it);
}

}  // namespace quor

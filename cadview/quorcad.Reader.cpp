// Loading through the drawing reader: files, pak and container entries, streams and drawing
// arrays. What the reader hands out stays its own, so every record is copied before the drawing
// takes it.
#include <memory>
#include <new>

#include "base/Basics.h"
#include "cadarchive/ReadCad.h"
#include "cad/CadArray.h"
#include "cadview/quorcad.h"
#include "platform/os/Streams.h"

namespace quor {

namespace {
// Made at the start, for a cut told when not even its message finds memory.
const std::string kNoMemoryForAnyDrawing =
    "Eine Zeichnung wird nicht ganz gezeigt. Lesen abgebrochen: die Zeichnung braucht mehr Speicher, als der Rechner hat";

// A reader, or none when not even it finds memory: then the drawing is cut before its first
// entity, and the user is told so.
std::unique_ptr<tReadCAD> NewReader(const std::string& drawing) {
  try {
    return std::make_unique<tReadCAD>();
  } catch (const std::bad_alloc&) {
  }
  try {
    ShowInfoMessage("Die Zeichnung \"" + drawing + "\" wird nicht ganz gezeigt. Lesen abgebrochen: die Zeichnung braucht " +
                    "mehr Speicher, als der Rechner hat", 0);
  } catch (const std::bad_alloc&) {
    ShowInfoMessage(kNoMemoryForAnyDrawing, 0);
  }
  return nullptr;
}

// The image a load leaves when it read nothing; none when not even that finds memory.
void EmptyImageIfRoom(TQuorIMG& img) {
  try {
    img.NewImage();
  } catch (const std::bad_alloc&) {
  }
}
}  // namespace

void TQuorIMG::LoadReadCAD(tReadCAD& RC) {
  RC.DisplayMask = exnames;
  // Whole polygons, dimensions, texts and films: the painter splits them itself.
  RC.SetOptions(true, false, false, true, true, false, false, true, !IgnoreAnonymousUserBlocks, false, false);
  LoadEntities([&](tCadRealEnt& e, tCadExtraEnt& ex) {
    if (!RC.GetNext(e, ex)) return false;
    if (e.typ == CAD_EXTENDED) CopyCadEntData(e, ex, false);
    return true;
  }, [&] { return RC.CutAtFailedAllocation(); });
  if (FImage) FImage->ca.AddTextures(&RC.Textures());
}

void TQuorIMG::LoadFromNames(const std::string& arcname, const std::string& name) {
  auto reader = NewReader(name);
  if (!reader) return EmptyImageIfRoom(*this);
  tReadCAD& rc = *reader;
  rc.SetReportOpenErrors(false);
  bool opened;
  if (arcname.empty())
    opened = rc.OpenFile(name);
  else if (IsQczFileName(arcname))
    opened = rc.OpenZipEntry(arcname, name);
  else
    opened = rc.OpenPakEntry(arcname, name);
  if (opened)
    LoadReadCAD(rc);
  else
    NewImage();
}

void TQuorIMG::LoadFromStream(os::TStream& Stream) {
  Stream.SetPosition(0);
  auto reader = NewReader("STREAM");
  if (!reader) return EmptyImageIfRoom(*this);
  tReadCAD& rc = *reader;
  // A stream that is no drawing gives an empty image, not a fatal error.
  rc.SetReportOpenErrors(false);
  if (rc.OpenStream(&Stream, false))
    LoadReadCAD(rc);
  else
    NewImage();
}

void TQuorIMG::LoadFromVram(tCadArray* vr) {
  if (!vr) {
    NewImage();
    return;
  }
  tReadCAD rc;
  rc.SetReportOpenErrors(false);
  rc.DisplayMask = exnames;
  if (rc.OpenDrawingArray(vr, 1, true))
    LoadReadCAD(rc);
  else
    NewImage();
  if (FImage) FImage->ca.AddTextures(&vr->Textures());
}

}  // namespace quor

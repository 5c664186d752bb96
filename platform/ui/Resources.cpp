/*
 * Maps upper-cased names to drawing routines and caches what they draw. Registering stores only
 * the routine; the first find runs it, and registering the name again discards the cached picture.
 */
#include "platform/ui/Resources.h"

#include <QString>
#include <map>
#include <mutex>

#include "platform/ui/StringUtils.h"

namespace quor {
namespace {
struct Entry {
  TBitmapPainter Painter;
  QImage Image;
  bool Painted = false;
};
std::mutex gMutex;
std::map<QString, Entry>& Table() {
  static std::map<QString, Entry> table;
  return table;
}
QString Key(const std::string& Name) { return ToQ(Name).toUpper(); }
}  // namespace

void RegisterBitmapResource(const std::string& Name, TBitmapPainter Painter) {
  std::lock_guard lock(gMutex);
  Table()[Key(Name)] = Entry{std::move(Painter), {}, false};
}

bool FindBitmapResource(const std::string& Name, QImage& Image) {
  std::unique_lock lock(gMutex);
  auto it = Table().find(Key(Name));
  if (it == Table().end()) return false;
  if (!it->second.Painted) {
    TBitmapPainter painter = it->second.Painter;
    // The routine runs unlocked, so it may use this table itself without deadlock. The entry is
    // looked up again because it may have been removed meanwhile.
    lock.unlock();
    QImage img = painter ? painter() : QImage();
    lock.lock();
    it = Table().find(Key(Name));
    if (it == Table().end()) return false;
    it->second.Image = img;
    // Set even for a null picture, so a routine that yields nothing is not run again.
    it->second.Painted = true;
  }
  if (it->second.Image.isNull()) return false;
  Image = it->second.Image;
  return true;
}

bool HasBitmapResource(const std::string& Name) {
  std::lock_guard lock(gMutex);
  return Table().count(Key(Name)) > 0;
}

void UnregisterBitmapResource(const std::string& Name) {
  std::lock_guard lock(gMutex);
  Table().erase(Key(Name));
}

}  // namespace quor

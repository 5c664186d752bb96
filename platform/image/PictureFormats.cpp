/*
 * Keeps one table of picture formats for the whole process and answers lookups from it.
 * Registration and lookup both pass their argument through NormalizeExtension, so an entry and a
 * file name meet on the same upper-case key. Readers get copies made under fMutex, so factories
 * and the filter text run after the lock is released.
 */
#include "platform/image/PictureFormats.h"

#include <algorithm>
#include <cctype>

namespace quor::image {

std::string NormalizeExtension(const std::string& extension) {
  std::string e = extension;
  // The folder part goes first, so a dot in a folder name is not taken for the extension:
  // "a.b/photo.Jpg" gives "JPG". A name without a dot is kept whole, which lets callers pass a
  // bare "png".
  const auto slash = e.find_last_of('/');
  if (slash != std::string::npos) e.erase(0, slash + 1);
  const auto dot = e.find_last_of('.');
  if (dot != std::string::npos) e.erase(0, dot + 1);
  for (char& c : e) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return e;
}

TPictureFormats& TPictureFormats::Instance() {
  static TPictureFormats instance;
  return instance;
}

void TPictureFormats::RegisterFileFormat(const std::string& extension, const std::string& description,
                                         const std::string& graphicClass, TFactory factory) {
  const std::string ext = NormalizeExtension(extension);
  if (ext.empty()) return;
  std::lock_guard lock(fMutex);
  // Erasing and appending under one lock keeps at most one entry per extension. A replaced entry
  // moves to the end, and so does its place in Filter.
  std::erase_if(fEntries, [&](const TEntry& e) { return e.Extension == ext; });
  fEntries.push_back({ext, description, graphicClass, std::move(factory)});
}

void TPictureFormats::UnregisterGraphicClass(const std::string& graphicClass) {
  std::lock_guard lock(fMutex);
  std::erase_if(fEntries, [&](const TEntry& e) { return e.GraphicClass == graphicClass; });
}

std::optional<TPictureFormats::TEntry> TPictureFormats::Find(const std::string& extension) const {
  const std::string ext = NormalizeExtension(extension);
  std::lock_guard lock(fMutex);
  for (const auto& e : fEntries)
    if (e.Extension == ext) return e;
  return std::nullopt;
}

std::unique_ptr<TGraphic> TPictureFormats::CreateFor(const std::string& fileName) const {
  auto entry = Find(fileName);
  if (!entry || !entry->Factory) return nullptr;
  // Runs on the copied entry without the lock, so a factory may itself use the registry; fMutex is
  // not recursive.
  return entry->Factory();
}

std::vector<TPictureFormats::TEntry> TPictureFormats::Entries() const {
  std::lock_guard lock(fMutex);
  return fEntries;
}

std::string TPictureFormats::Filter() const {
  std::string out;
  for (const auto& e : Entries()) {
    std::string lower = e.Extension;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!out.empty()) out += '|';
    out += e.Description + " (*." + lower + ")|*." + lower;
  }
  return out;
}

}  // namespace quor::image

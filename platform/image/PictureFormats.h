#pragma once
// The picture-format registry of the picture class: which file extension is read by which
// graphic class, with a description per extension. Extensions compare without regard to case
// and without the dot. Process-wide and guarded, so that any thread may look up.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Graphics.h"

namespace quor::image {

class TPictureFormats {
 public:
  using TFactory = std::function<std::unique_ptr<TGraphic>()>;
  struct TEntry {
    std::string Extension;  // upper case, no dot
    std::string Description;
    std::string GraphicClass;
    TFactory Factory;
  };

  static TPictureFormats& Instance();

  // A later registration of an extension replaces the earlier one.
  void RegisterFileFormat(const std::string& extension, const std::string& description,
                          const std::string& graphicClass, TFactory factory);
  void UnregisterGraphicClass(const std::string& graphicClass);
  std::optional<TEntry> Find(const std::string& extension) const;
  // A new picture object for a file name's extension, or null.
  std::unique_ptr<TGraphic> CreateFor(const std::string& fileName) const;
  std::vector<TEntry> Entries() const;
  // "Description (*.ext)|*.ext|..." in registration order.
  std::string Filter() const;

 private:
  mutable std::mutex fMutex;
  std::vector<TEntry> fEntries;
};

std::string NormalizeExtension(const std::string& extension);

}  // namespace quor::image

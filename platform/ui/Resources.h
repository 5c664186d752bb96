#pragma once
// Bitmap resources of the program, found by name (case-insensitive). A unit registers each
// picture with a routine that draws it on first use; the picture is kept afterwards.

#include <QImage>
#include <functional>
#include <string>

namespace quor {

using TBitmapPainter = std::function<QImage()>;

void RegisterBitmapResource(const std::string& Name, TBitmapPainter Painter);
// False (and Image untouched) when no resource of that name is registered.
bool FindBitmapResource(const std::string& Name, QImage& Image);
bool HasBitmapResource(const std::string& Name);
void UnregisterBitmapResource(const std::string& Name);

}  // namespace quor

#pragma once
// Start-up of the preview: the picture formats, and the drawings of article numbers read from the
// process-wide article master file (for the drawing reader and the layer distilling); the preview
// window of the grouped combos.
#include <memory>
#include <string>

namespace quor {
namespace os {
class TStream;
}
void InitializePreview();
// The drawing stream of an article in the process-wide article master file; null without one.
std::unique_ptr<os::TStream> GlobalArticleDrawing(const std::string& aKey);
}  // namespace quor

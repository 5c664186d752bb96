#include "cadview/PreviewStart.h"

#include "articles/st_main.kfmImpl.h"
#include "platform/os/Streams.h"

namespace quor {

// The article layer's types clash with the drawing layer's in one file, so this lookup keeps a
// file of its own.
std::unique_ptr<os::TStream> GlobalArticleDrawing(const std::string& aKey) {
    tFileKfm* f = GetGlobalKfmFile();
    return f ? f->FindCadStream(aKey) : nullptr;
}

}  // namespace quor

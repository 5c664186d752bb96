/*
 * Zeroes a whole article record, its reserve included, and returns it.
 */
#include "articles/st_kfm.types.h"

#include <cstring>

namespace quor {

tStKfm NewKfmRecord() {
    tStKfm r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    return r;
}

}  // namespace quor

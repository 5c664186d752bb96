#include <fstream>
#include <string>

namespace fixture {
#include "articles/Fields.inc"
}

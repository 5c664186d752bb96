#include "base/Exception.h"

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "platform/os/StackTrace.h"

namespace quor {
namespace {

std::string Demangle(const char* mangled) { return DemangleSymbol(mangled); }

}  // namespace

std::string ExceptionClassName(const std::exception& e) {
    std::string name = Demangle(typeid(e).name());
    if (dynamic_cast<const Exception*>(&e)) {
        // Our classes are named as the framework names them, without the namespace path.
        auto pos = name.rfind("::", name.find('<'));
        if (pos != std::string::npos) name.erase(0, pos + 2);
    }
    return name;
}

std::string Exception::ClassName() const { return ExceptionClassName(*this); }

}  // namespace quor

#include "base/Exception.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace quor {
namespace {

std::string Demangle(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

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

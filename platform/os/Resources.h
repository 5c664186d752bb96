#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace quor::os {

// Named binary resources linked into the program (the counterpart of a module's resource
// section). A program registers each embedded blob at start-up; lookups are by name and type,
// both compared without regard to case.
void RegisterResource(const std::string& name, const std::string& type, std::span<const std::byte> data);

std::optional<std::span<const std::byte>> FindResource(const std::string& name, const std::string& type);

}  // namespace quor::os

#pragma once
// Names of an installation come from Windows, where they are case-insensitive. Every test, open
// and create of the file layer first resolves the existing components of its path here.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quor::os {

// Upper-cases a UTF-8 text by Unicode's simple upper-casing (one code point to one, as Windows
// compares file names: Greek and Cyrillic letters too, "ß" stays); bytes that are not UTF-8 stay as
// they are. Used to compare names without regard to case.
std::string FoldCase(std::string_view s);

// Pairs of names that differ but fold to the same name (first spelling, later spelling), in list
// order. Such names cannot exist side by side in a Windows folder.
std::vector<std::pair<std::string, std::string>> FindCaseClashes(const std::vector<std::string>& names);
bool SameNameNoCase(std::string_view a, std::string_view b);

// Turns "\" into "/" and resolves each existing component without regard to case (an exact match
// wins; among several case variants the smallest name in byte order). The first component that
// does not exist, and everything after it, stays as spelled, so a new file lands in an existing
// differently-cased folder.
std::string ResolvePath(std::string_view path);

// Only turns "\" into "/".
std::string ToPosixPath(std::string_view path);

}  // namespace quor::os

// Test code is not product code.
#include <cstdlib>
double Read(const char* s) { return std::strtod(s, nullptr); }

// Conversions that do not follow the process locale, and text that only mentions the roads.
#include <charconv>
#include <clocale>
#include <cstdio>
#include <sstream>
#include <string>

// std::strtod(s, nullptr) and printf("%f") in a comment are no call.
void Clean(int n, long long big, const char* s, char* out, locale_t c) {
    std::snprintf(out, 32, "%d of %lld: 100%%f", n, big);
    std::string t = std::to_string(n) + "printf(\"%.2f\", x) strtod(";
    double d = strtod_l(s, nullptr, c);
    std::from_chars(s, s + 3, d);
    std::setlocale(LC_NUMERIC, "C");
    std::sscanf(s, "%d-%d", &n, &n);
    t = std::to_string(big);
    d = atof(s);  // process locale on purpose: the fixture's exemption
}

void Classic(double d) {
    std::ostringstream o;
    o.imbue(std::locale::classic());
    o << std::fixed << d;
}

/*
 * Converts numbers to and from text by calls that follow the process locale, and changes that
 * locale. Where the decimal sign is a comma, "%.2f" prints 2.5 as 2,50 and strtod reads "2.5" as
 * 2.
 */
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <string>

void Breaks(double d, float f, const char* s, char* out) {
    std::snprintf(out, 32, "%.2f", d);
    std::printf("%5.1Lf\n", static_cast<long double>(d));
    std::sscanf(s, "%lf", &d);
    d = std::strtod(s, nullptr);
    d = atof(s);
    d = std::stod(std::string(s));
    std::string t = std::to_string(f);
    t = std::to_string(2.5);
    std::setlocale(LC_ALL, "");
    std::locale::global(std::locale(""));
    std::ostringstream o;
    o << std::setprecision(3) << d;
    t = std::to_string(static_cast<double>(f));
    const char* sep = std::localeconv()->decimal_point;
    f = strtof(s, nullptr);
    std::fprintf(stderr, "%s: %g ms\n", s, d);
}

void Imbued(std::ostringstream& o) {
    // A default-constructed std::locale copies the current global one.
    o.imbue(std::locale());
    o.imbue(std::locale(""));
}

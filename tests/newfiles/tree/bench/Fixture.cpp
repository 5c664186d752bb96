/*
 * Makes one folder with mkdir and one file through std::ofstream.
 */
#include <sys/stat.h>
void T() { ::mkdir("t", 0700); std::ofstream o("x"); }

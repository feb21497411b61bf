#include "server/fail.h"

#include <iostream>
#include <string>

void fail(boost::system::error_code ec, const char* what) {
  // One write for the whole line, so that reports of two connections do not mix mid-line.
  std::cerr << std::string(what) + ": " + ec.message() + "\n";
}

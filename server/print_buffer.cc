#include "server/print_buffer.h"

#include <boost/beast/core/make_printable.hpp>
#include <iostream>
#include <sstream>

void print_buffer(boost::beast::flat_buffer& buffer) {
  // Built first and written in one piece, so that echoes of two connections do not mix
  // mid-line.
  std::ostringstream line;
  line << boost::beast::make_printable(buffer.data()) << '\n';
  std::cerr << line.view() << std::flush;
}

#include "server/print_buffer.h"

#include <boost/beast/core/make_printable.hpp>
#include <iostream>

void print_buffer(boost::beast::flat_buffer& buffer) {
  std::cerr << boost::beast::make_printable(buffer.data()) << '\n' << std::flush;
}

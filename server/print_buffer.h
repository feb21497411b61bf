#pragma once

#include <boost/beast/core/flat_buffer.hpp>

// Echoes a received message on standard error exactly as it arrived (control and NUL bytes
// included), then a line feed. The buffer is left as it is.
void print_buffer(boost::beast::flat_buffer& buffer);

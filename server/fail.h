#pragma once

#include <boost/system/error_code.hpp>

// The control server's one report of a network error: the failed step, ": ", the error's own
// message and a line feed, on standard error.
void fail(boost::system::error_code ec, const char* what);

#pragma once

namespace test_support {

// Moves the calling thread into a network namespace of its own and brings its loopback
// interface up, so that every test process has its own 127.0.0.1:9999 and ::1. Only the
// calling thread moves, with the threads and processes it starts afterwards: call it before
// any thread is started. Throws std::runtime_error, failing the test, when not permitted.
void enter_private_network();

}  // namespace test_support

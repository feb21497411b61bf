#pragma once

// Traffic to the control port below the WebSocket client: plain HTTP, and client frames built
// by hand for tests that send part of one.

#include <cstdint>
#include <string>

#include "tests/server/http_response.h"

namespace test_support {

// Sends a raw HTTP request to 127.0.0.1:9999 and reads the response, within a deadline.
HttpResponse http_exchange(const std::string& request);

// One masked client frame, as a client's WebSocket library would put it on the wire: a header
// of 6 bytes, then the payload. The payload is shorter than 126 bytes, so its length fits the
// header's first length field.
std::string client_frame(bool fin, std::uint8_t opcode, const std::string& payload);

}  // namespace test_support

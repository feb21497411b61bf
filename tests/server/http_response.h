#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

// An HTTP response as the tests look at it. Plain types, so that the tests that read one need
// not compile the WebSocket library.
struct HttpResponse {
  unsigned status = 0;
  // Name and value of each header field, in the order received.
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;

  // The value of the first field of that name (names compare case-insensitively), or "".
  std::string field(std::string_view name) const;
  std::size_t count(std::string_view name) const;

  // Copies a response of the WebSocket library's HTTP message type.
  template <class Message>
  static HttpResponse from(const Message& message) {
    HttpResponse response{message.result_int(), {}, message.body()};
    for (const auto& f : message) response.fields.emplace_back(f.name_string(), f.value());
    return response;
  }
};

}  // namespace test_support

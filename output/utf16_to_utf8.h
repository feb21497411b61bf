#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/com/bstr.h"

// The UTF-8 form of a UTF-16 string; none when the text holds an unpaired surrogate, since
// such a string has no UTF-8 form.
std::optional<std::string> utf16_to_utf8(std::basic_string_view<OLECHAR> text);

#include "output/utf16_to_utf8.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  std::u16string_view utf16;
  std::optional<std::string> utf8;
};

class Utf16ToUtf8Test : public testing::TestWithParam<Case> {};

TEST_P(Utf16ToUtf8Test, ConvertsWellFormedTextAndRefusesUnpairedSurrogates) {
  EXPECT_EQ(utf16_to_utf8(GetParam().utf16), GetParam().utf8);
}

using namespace std::string_view_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16ToUtf8Test,
    testing::Values(
        Case{u"", ""}, Case{u"DeckLink Duo 2 (1)", "DeckLink Duo 2 (1)"},
        Case{u"\x7F\x80", "\x7F\xC2\x80"}, Case{u"B\xFChne", "B\xC3\xBChne"},
        Case{u"\x7FF\x800", "\xDF\xBF\xE0\xA0\x80"},
        Case{u"\x20AC\xD7FF\xE000\xFFFF", "\xE2\x82\xAC\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
        Case{u"\U00010000", "\xF0\x90\x80\x80"}, Case{u"cam \U0001F3A5", "cam \xF0\x9F\x8E\xA5"},
        Case{u"\U0010FFFF", "\xF4\x8F\xBF\xBF"}, Case{u"a\0b"sv, std::string("a\0b", 3)},
        Case{u"\xD800", std::nullopt}, Case{u"end \xDBFF", std::nullopt},
        Case{u"\xDC00 start", std::nullopt}, Case{u"\xD800x", std::nullopt},
        Case{u"\xDC00\xD800", std::nullopt}, Case{u"\xD800\xD800\xDC00", std::nullopt},
        Case{u"\xD83C\xDFA5\xDFA5", std::nullopt}));

}  // namespace

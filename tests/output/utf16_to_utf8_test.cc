/*
 * Checks utf16_to_utf8 against a table of named cases, where std::nullopt means the conversion
 * must refuse the input. The cases cover the one-, two-, three- and four-byte boundaries, the code
 * points on either side of the surrogate range, the first and last surrogate pairs, an embedded
 * NUL and unpaired surrogates at the start, the end, and before or after a letter or pair.
 */
#include "output/utf16_to_utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

struct Case {
  const char* name;
  std::u16string_view utf16;
  std::optional<std::string> utf8;

  // Makes gtest print a failing case by its name rather than by its raw UTF-16 bytes.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class Utf16ToUtf8Test : public testing::TestWithParam<Case> {};

TEST_P(Utf16ToUtf8Test, ConvertsWellFormedTextAndRefusesUnpairedSurrogates) {
  EXPECT_EQ(utf16_to_utf8(GetParam().utf16), GetParam().utf8);
}

using namespace std::string_view_literals;

// EmbeddedNul uses the sv literal so that its view keeps all three units; a plain u"a\0b" would
// convert to a view that ends at the NUL. The last argument names each instantiation after
// Case::name.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16ToUtf8Test,
    testing::Values(Case{"Empty", u"", ""},
                    Case{"Ascii", u"DeckLink Duo 2 (1)", "DeckLink Duo 2 (1)"},
                    Case{"OneAndTwoByteBoundary", u"\x7F\x80", "\x7F\xC2\x80"},
                    Case{"Latin1Letter", u"B\xFChne", "B\xC3\xBChne"},
                    Case{"TwoAndThreeByteBoundary", u"\x7FF\x800", "\xDF\xBF\xE0\xA0\x80"},
                    Case{"ThreeBytesAroundTheSurrogates", u"\x20AC\xD7FF\xE000\xFFFF",
                         "\xE2\x82\xAC\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
                    Case{"FirstPair", u"\U00010000", "\xF0\x90\x80\x80"},
                    Case{"PairAfterText", u"cam \U0001F3A5", "cam \xF0\x9F\x8E\xA5"},
                    Case{"LastPair", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
                    Case{"EmbeddedNul", u"a\0b"sv, std::string("a\0b", 3)},
                    Case{"LoneHigh", u"\xD800", std::nullopt},
                    Case{"HighAtTheEnd", u"end \xDBFF", std::nullopt},
                    Case{"LowAtTheStart", u"\xDC00 start", std::nullopt},
                    Case{"HighBeforeALetter", u"\xD800x", std::nullopt},
                    Case{"LowBeforeHigh", u"\xDC00\xD800", std::nullopt},
                    Case{"HighBeforeAPair", u"\xD800\xD800\xDC00", std::nullopt},
                    Case{"LowAfterAPair", u"\xD83C\xDFA5\xDFA5", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

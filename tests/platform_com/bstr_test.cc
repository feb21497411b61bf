/*
 * These tests check the BSTR functions and the two wrappers built on them. A null BSTR behaves as
 * the empty string of length 0. A BSTR keeps its stated length past embedded NULs and still ends
 * in a NUL. Copies taken through `_bstr_t` or `CComBSTR` own separate buffers.
 */
#include "platform/com/bstr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Reads exactly `SysStringLen` characters, so embedded NULs survive the comparison; a null BSTR
// reads as empty.
std::u16string contents(BSTR s) { return s ? std::u16string(s, SysStringLen(s)) : u""; }

TEST(Bstr, NullIsTheEmptyString) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  _bstr_t copy(nullptr);
  EXPECT_EQ(static_cast<const char16_t*>(copy), nullptr);
  EXPECT_EQ(copy.length(), 0u);
}

TEST(Bstr, KeepsItsLengthAcrossEmbeddedNuls) {
  const char16_t text[] = u"ab\0cd";
  BSTR s = SysAllocStringLen(text, 5);
  EXPECT_EQ(SysStringLen(s), 5u);
  // A terminating NUL follows the stated length, so the character one past the end can be read.
  EXPECT_EQ(s[5], u'\0');
  EXPECT_EQ(contents(s), std::u16string(text, 5));
  _bstr_t copy(s);
  EXPECT_EQ(copy.length(), 5u);
  // Read as a C string, the copy ends at the first NUL.
  EXPECT_EQ(std::u16string(copy), u"ab");
  SysFreeString(s);

  // Here the source is taken as a C string, so "ab\0cd" stops at the first NUL and gives length 2.
  BSTR stopped = SysAllocString(text);
  EXPECT_EQ(contents(stopped), u"ab");
  SysFreeString(stopped);
}

TEST(Bstr, AllocationWithoutSourceIsZeroFilled) {
  // With no source, all 3 characters are allocated and zeroed.
  BSTR s = SysAllocStringLen(nullptr, 3);
  EXPECT_EQ(contents(s), std::u16string(3, u'\0'));
  SysFreeString(s);
}

TEST(Bstr, EmptyStringCopiesAsNull) {
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  // A zero-length BSTR, though not null itself, comes out of `_bstr_t` as null.
  EXPECT_EQ(static_cast<const char16_t*>(_bstr_t(empty)), nullptr);
  SysFreeString(empty);
}

TEST(Bstr, WrappersOwnIndependentCopies) {
  CComBSTR name(u"DeckLink");
  CComBSTR name_copy = name;
  EXPECT_NE(name_copy.m_str, name.m_str);
  EXPECT_EQ(contents(name_copy), u"DeckLink");

  _bstr_t a(name);
  _bstr_t b = a;
  _bstr_t c;
  c = b;
  name = CComBSTR(u"other");
  // Each copy owns its own buffer, so reassigning `name` afterwards leaves b and c unchanged.
  EXPECT_NE(static_cast<const char16_t*>(a), static_cast<const char16_t*>(b));
  EXPECT_EQ(std::u16string(b), u"DeckLink");
  EXPECT_EQ(std::u16string(c), u"DeckLink");
}

TEST(Bstr, OutParameterFreesTheOldString) {
  CComBSTR name(u"old");
  BSTR* out = &name;
  // Taking `&name` frees "old" and hands back an empty slot, so whatever is written through it
  // becomes name's string.
  EXPECT_EQ(*out, nullptr);
  *out = SysAllocString(u"new");
  EXPECT_EQ(contents(name), u"new");
  EXPECT_EQ(name.Length(), 3u);
}

}  // namespace

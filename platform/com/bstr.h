#pragma once

// COM strings: length-prefixed UTF-16, where a null BSTR is the empty string, and the two
// wrappers the bridge holds them in.

#include <cstdint>

// COM's character: UTF-16 code units. The only place that names the type; code above the
// stand-in says OLECHAR, and OLESTR for its literals.
using OLECHAR = char16_t;
using BSTR = OLECHAR*;
#define OLESTR(text) u##text

// Null for a null source. The copy ends at the first NUL.
BSTR SysAllocString(const OLECHAR* source);
// length characters from source (may hold NULs); zero-filled when source is null.
BSTR SysAllocStringLen(const OLECHAR* source, uint32_t length);
void SysFreeString(BSTR string);
// Characters, not bytes; 0 for a null string.
uint32_t SysStringLen(BSTR string);

// Owns one BSTR.
class CComBSTR {
 public:
  CComBSTR() = default;
  explicit CComBSTR(const OLECHAR* source);
  CComBSTR(const CComBSTR& other);
  CComBSTR(CComBSTR&& other) noexcept;
  CComBSTR& operator=(const CComBSTR& other);
  CComBSTR& operator=(CComBSTR&& other) noexcept;
  ~CComBSTR();

  // For out parameters: frees what it held, so that the callee can write a new string.
  BSTR* operator&();
  operator BSTR() const { return m_str; }
  uint32_t Length() const { return SysStringLen(m_str); }

  BSTR m_str = nullptr;
};

// A copied string, with value semantics.
class _bstr_t {
 public:
  _bstr_t() = default;
  _bstr_t(BSTR source);
  _bstr_t(const _bstr_t& other);
  _bstr_t& operator=(const _bstr_t& other);
  ~_bstr_t();

  // Null for an empty string.
  operator const OLECHAR*() const { return string_; }
  uint32_t length() const { return SysStringLen(string_); }

 private:
  BSTR string_ = nullptr;
};

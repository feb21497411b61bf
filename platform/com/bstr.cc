/*
 * Allocates UTF-16 strings with a byte-count header stored just before the characters. It frees
 * them through that header. CComBSTR owns one such allocation, and a move hands the pointer over.
 * _bstr_t always holds its own copy, stored as null when it is empty.
 */
#include "platform/com/bstr.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

// Layout: the length in bytes, then the characters, then a NUL; a BSTR points at the first
// character.
namespace {

// The header is one uint32_t placed directly before the first character.
uint32_t* header_of(BSTR string) { return reinterpret_cast<uint32_t*>(string) - 1; }

}  // namespace

BSTR SysAllocString(const OLECHAR* source) {
  if (!source) return nullptr;
  uint32_t length = 0;
  while (source[length] != u'\0') ++length;
  return SysAllocStringLen(source, length);
}

BSTR SysAllocStringLen(const OLECHAR* source, uint32_t length) {
  // The byte count covers the header, the characters and the terminator. For length 3, this is 4 +
  // 4 * 2 = 12 bytes.
  const size_t bytes = sizeof(uint32_t) + (size_t{length} + 1) * sizeof(OLECHAR);
  auto* header = static_cast<uint32_t*>(::operator new(bytes, std::nothrow));
  if (!header) return nullptr;
  *header = length * sizeof(OLECHAR);
  auto string = reinterpret_cast<BSTR>(header + 1);
  if (source) {
    std::memcpy(string, source, size_t{length} * sizeof(OLECHAR));
  } else {
    std::memset(string, 0, size_t{length} * sizeof(OLECHAR));
  }
  // The terminator is written even when the copied characters contain NULs of their own.
  string[length] = u'\0';
  return string;
}

void SysFreeString(BSTR string) {
  if (string) ::operator delete(header_of(string));
}

uint32_t SysStringLen(BSTR string) { return string ? *header_of(string) / sizeof(OLECHAR) : 0; }

namespace {

BSTR copy_of(BSTR string) {
  return string ? SysAllocStringLen(string, SysStringLen(string)) : nullptr;
}

}  // namespace

CComBSTR::CComBSTR(const OLECHAR* source) : m_str(SysAllocString(source)) {}

CComBSTR::CComBSTR(const CComBSTR& other) : m_str(copy_of(other.m_str)) {}

CComBSTR::CComBSTR(CComBSTR&& other) noexcept : m_str(std::exchange(other.m_str, nullptr)) {}

CComBSTR& CComBSTR::operator=(const CComBSTR& other) {
  // Without this check, self-assignment would free m_str and then copy from the freed string.
  if (this != std::addressof(other)) {
    SysFreeString(m_str);
    m_str = copy_of(other.m_str);
  }
  return *this;
}

CComBSTR& CComBSTR::operator=(CComBSTR&& other) noexcept {
  if (this != std::addressof(other)) {
    SysFreeString(m_str);
    m_str = std::exchange(other.m_str, nullptr);
  }
  return *this;
}

CComBSTR::~CComBSTR() { SysFreeString(m_str); }

BSTR* CComBSTR::operator&() {
  // The old string is freed first, so a callee that overwrites m_str cannot leak it.
  SysFreeString(std::exchange(m_str, nullptr));
  return &m_str;
}

// A null or zero-length source is stored as null, which the const OLECHAR* conversion then yields.
_bstr_t::_bstr_t(BSTR source) : string_(SysStringLen(source) ? copy_of(source) : nullptr) {}

_bstr_t::_bstr_t(const _bstr_t& other) : string_(copy_of(other.string_)) {}

_bstr_t& _bstr_t::operator=(const _bstr_t& other) {
  if (this != std::addressof(other)) {
    SysFreeString(string_);
    string_ = copy_of(other.string_);
  }
  return *this;
}

_bstr_t::~_bstr_t() { SysFreeString(string_); }

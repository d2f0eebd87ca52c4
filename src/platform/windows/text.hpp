/*
 * Converts strings between UTF-8 and UTF-16 and turns Win32 error codes into readable UTF-8 text.
 * Both conversions call the system twice, first to measure and then to fill a string of that size,
 * and give an empty string if measuring fails. errorText builds on utf8.
 */
#pragma once
// UTF-8 inside the program, UTF-16 at the Win32 boundary.
#include <windows.h>

#include <string>
#include <string_view>

namespace velmora::platform {

inline std::wstring wide(std::string_view utf8) {
  // The system call treats a length of 0 as an error, so empty text is answered here.
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

inline std::string utf8(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The system's message for an error code, without its trailing line break.
inline std::string errorText(DWORD code) {
  wchar_t* buf = nullptr;
  // The system allocates the buffer and stores its address in buf, hence the odd cast.
  // IGNORE_INSERTS leaves placeholders such as %1 as they are, since no arguments are supplied for
  // them.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string out = n ? utf8(std::wstring_view(buf, n)) : "error " + std::to_string(code);
  // Runs after the text has been copied into out. If no message was found buf is still null, which
  // LocalFree accepts.
  LocalFree(buf);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace velmora::platform

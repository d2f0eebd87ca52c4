// Windows: CaptureStackBackTrace for stacks (frames as module + offset, which
// the build's map resolves), SetUnhandledExceptionFilter for fatal faults.
#include <windows.h>

#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "platform/crash.hpp"
#include "platform/windows/text.hpp"

namespace velmora::platform {

namespace {

HANDLE crashFile = INVALID_HANDLE_VALUE;
volatile LONG reporting = 0;

// Written without allocating: the heap may be what failed.
void put(const char* s, size_t n) {
  for (HANDLE h : {crashFile, GetStdHandle(STD_ERROR_HANDLE)}) {
    DWORD done = 0;
    if (h != INVALID_HANDLE_VALUE && h != nullptr) WriteFile(h, s, DWORD(n), &done, nullptr);
  }
}
void put(const char* s) { put(s, strlen(s)); }

void putHex(std::uintptr_t v) {
  char buf[2 + 16];
  buf[0] = '0';
  buf[1] = 'x';
  for (int i = 0; i < 16; ++i) buf[2 + i] = "0123456789abcdef"[(v >> (60 - 4 * i)) & 0xf];
  put(buf, sizeof buf);
}

// One frame: the module's file name and the offset into it.
void putFrame(void* address) {
  HMODULE module = nullptr;
  char name[MAX_PATH] = "?";
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCSTR>(address), &module))
    GetModuleFileNameA(module, name, sizeof name);
  const char* base = name;
  for (const char* c = name; *c; ++c)
    if (*c == '\\' || *c == '/') base = c + 1;
  put(base);
  put("+");
  putHex(reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module));
  put("\n");
}

void putStack() {
  void* frames[62];
  USHORT n = CaptureStackBackTrace(1, 62, frames, nullptr);
  for (USHORT i = 0; i < n; ++i) putFrame(frames[i]);
}

const char* exceptionName(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return "access violation";
    case EXCEPTION_STACK_OVERFLOW:
      return "stack overflow";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "illegal instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "integer division by zero";
    case EXCEPTION_IN_PAGE_ERROR:
      return "in-page error (the program file's drive went away?)";
    default:
      return "fatal exception";
  }
}

LONG WINAPI onFatalException(EXCEPTION_POINTERS* info) {
  if (InterlockedExchange(&reporting, 1) == 0) {
    put("fatal error: ");
    put(exceptionName(info->ExceptionRecord->ExceptionCode));
    put(" (code ");
    putHex(info->ExceptionRecord->ExceptionCode);
    put(") at ");
    putFrame(info->ExceptionRecord->ExceptionAddress);
    put("\nstack of the failing thread:\n");
    putStack();
  }
  return EXCEPTION_EXECUTE_HANDLER;  // the process ends
}

void onTerminate() {
  InterlockedExchange(&reporting, 1);
  std::string what = unhandledExceptionText();
  what += "\n\nstack of the failing thread:\n";
  put(what.c_str());
  putStack();
  // abort() would put up a message box on a desktop with nobody to close it.
  TerminateProcess(GetCurrentProcess(), 3);
}

}  // namespace

std::string stackText(size_t maxBytes) {
  void* frames[62];
  USHORT n = CaptureStackBackTrace(1, 62, frames, nullptr);
  std::string out;
  for (USHORT i = 0; i < n && out.size() < maxBytes; ++i) {
    HMODULE module = nullptr;
    wchar_t name[MAX_PATH] = L"?";
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(frames[i]), &module))
      GetModuleFileNameW(module, name, MAX_PATH);
    std::string file = utf8(name);
    file = file.substr(file.find_last_of("\\/") == std::string::npos ? 0 : file.find_last_of("\\/") + 1);
    out += fmt::format("{}+{:#x}\n", file,
                       reinterpret_cast<std::uintptr_t>(frames[i]) - reinterpret_cast<std::uintptr_t>(module));
  }
  if (out.size() > maxBytes) out.resize(maxBytes);
  return out;
}

Result<> armCrashFile(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(fmt::format("open {}: {}", path, errorText(GetLastError())));
  crashFile = h;
  // A stack overflow leaves the filter no stack of its own: keep some back on
  // this thread, where the show's start-up and control server run.
  ULONG reserve = 64 * 1024;
  SetThreadStackGuarantee(&reserve);
  // No "the program stopped working" box: the report is the file.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(onFatalException);
  std::set_terminate(onTerminate);
  return {};
}

}  // namespace velmora::platform

// What the crash report says on every system.
#include "platform/crash.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>

#include <fmt/format.h>

namespace velmora::platform {

std::string unhandledExceptionText() {
  std::string what = "fatal error: an exception that nothing handled";
  // Null when std::terminate was called with no exception in flight; the general text then stands
  // alone.
  if (auto ex = std::current_exception()) {
    try {
      std::rethrow_exception(ex);
    } catch (const std::exception& e) {
      int status = 0;
      char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
      what += fmt::format(": {}: {}", status == 0 && name ? name : typeid(e).name(), e.what());
      // The demangled name is allocated with malloc and belongs to the caller. On failure it is
      // null, which free accepts.
      std::free(name);
    } catch (...) {
    }
  }
  return what;
}

}  // namespace velmora::platform

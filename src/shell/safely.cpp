/*
 * Runs a task and turns an exception that escapes it into a problem entry with the exception's
 * type and message, then logs a stack. The C++ runtime's ABI functions supply readable type names,
 * even for thrown values that are not a std::exception.
 */
#include "shell/safely.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "platform/crash.hpp"
#include "shell/log.hpp"
#include "shell/problems.hpp"

namespace velmora {

namespace {
std::string demangled(const char* name) {
  int status = 0;
  // The result is allocated with malloc, hence the free below. On failure the raw name is used,
  // and freeing null does nothing.
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && d ? d : name;
  std::free(d);
  return out;
}
}  // namespace

void safely(std::string_view name, const std::function<void()>& task) {
  std::string what;
  try {
    task();
    return;
  } catch (const std::exception& e) {
    what = demangled(typeid(e).name()) + ": " + e.what();
  } catch (...) {
    auto* type = abi::__cxa_current_exception_type();
    what = type ? demangled(type->name()) : "an unknown failure";
  }
  problem("app", "{} went wrong and was stopped ({}) - the show carries on", name, what);
  logf("stack: {}", platform::stackText(3000));
}

}  // namespace velmora

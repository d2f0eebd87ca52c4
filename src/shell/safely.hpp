#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace velmora {

// Runs a background task and contains its crash: an exception that nothing in
// the task handled becomes the problem "… went wrong and was stopped (…) - the
// show carries on" and a stack in the log, and the caller carries on. It is the
// only place in the program that catches everything.
void safely(std::string_view name, const std::function<void()>& task);

}  // namespace velmora

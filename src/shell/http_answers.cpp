/*
 * Fills in status, headers and body for the JSON and plain-text answers, on which the command and
 * not-found answers build.
 */
#include "shell/http_answers.hpp"

#include <httplib.h>

namespace velmora {

void writeJSON(httplib::Response& res, const Json& body) {
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_content(jsonText(body) + "\n", "application/json");
}

// A failed command still goes out with status 200, so callers must look at ok.
void writeCommandAnswer(httplib::Response& res, const Result<>& result) {
  Json answer = {{"ok", result.has_value()}};
  if (!result) answer["error"] = result.error().text;
  writeJSON(res, answer);
}

void writeNotFound(httplib::Response& res) { writeText(res, 404, "404 page not found\n"); }

void writeText(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text), "text/plain; charset=utf-8");
}

}  // namespace velmora

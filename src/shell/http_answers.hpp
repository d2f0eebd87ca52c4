#pragma once
// The answer conventions every route shares.
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace httplib {
struct Response;
}

namespace velmora {

// Status 200, application/json, no-store, the JSON text and a line break.
void writeJSON(httplib::Response& res, const Json& body);
// {"ok":true} or {"ok":false,"error":text}.
void writeCommandAnswer(httplib::Response& res, const Result<>& result);
// 404 with the plain text "404 page not found".
void writeNotFound(httplib::Response& res);
// A plain-text answer with the given status.
void writeText(httplib::Response& res, int status, std::string_view text);

}  // namespace velmora

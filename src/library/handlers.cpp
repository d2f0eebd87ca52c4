/*
 * Answers search and playlist requests with JSON. Each handler passes the query parameters to the
 * Library and writes out what it returns.
 */
#include "library/handlers.hpp"

#include <httplib.h>

#include "shell/http_answers.hpp"
#include "library/library.hpp"

namespace velmora {

void handleSearch(Library& lib, const httplib::Request& req, httplib::Response& res) {
  Json out = Json::array();
  for (const ItemRef& it : lib.Search(req.get_param_value("which"), req.get_param_value("q"), 100)) {
    Json view = toJson(*it);
    // Thumb and maker are not fields of Item, so they are added to the JSON for each request. Both
    // members are left out when there is nothing to show; an item with an empty brand gets no
    // maker.
    if (lib.hasThumb(it->id)) view["thumb"] = true;
    if (auto maker = lib.brands.brandFor(it->brand)) view["maker"] = toJson(*maker);
    out.push_back(std::move(view));
  }
  writeJSON(res, out);
}

void handlePlaylist(Library& lib, const httplib::Request& req, httplib::Response& res) {
  PlaylistPage page = lib.PlaylistItems(req.get_param_value("id"), req.get_param_value("q"), 1000);
  Json items = Json::array();
  for (const ItemRef& it : page.items) items.push_back(toJson(*it));
  writeJSON(res, Json{{"items", std::move(items)}, {"total", page.total}});
}

void handlePlaylists(Library& lib, const httplib::Request&, httplib::Response& res) {
  writeJSON(res, toJson(lib.Playlists()));
}

}  // namespace velmora

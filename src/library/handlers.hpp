#pragma once
// The library's HTTP handlers. /api/search, /api/playlist and /api/playlists
// belong to the control server, /brandlogo/ too; /media/ serves both servers.
namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace velmora {

class Library;

// ?which=music|…&q=…: up to 100 results with their thumb and maker.
void handleSearch(Library& lib, const httplib::Request& req, httplib::Response& res);
// ?id=…&q=…: {"items": up to 1000 items, "total": how many match}.
void handlePlaylist(Library& lib, const httplib::Request& req, httplib::Response& res);
// [{id, name, kind, count}, …]
void handlePlaylists(Library& lib, const httplib::Request& req, httplib::Response& res);
// /media/<id>[?part=cdg|audio]: the song's file, or the member of its zip.
void handleMedia(Library& lib, const httplib::Request& req, httplib::Response& res);
// /brandlogo/<code>: a maker's logo from the brands folder.
void handleBrandLogo(Library& lib, const httplib::Request& req, httplib::Response& res);

}  // namespace velmora

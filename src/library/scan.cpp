// The walks of the karaoke and music folders and the swap of the new catalogue.
//
// A scan lists each folder tree a level at a time, the folders of a level side
// by side on a few helper threads, then walks the listings in memory in walk
// order; reading each file's size and naming it is shared out the same way,
// each helper filling its own slots of the list, so the order stays that of
// the walk.
#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "base/strings.hpp"
#include "base/texts.hpp"
#include "library/folders.hpp"
#include "library/library.hpp"
#include "library/m3u.hpp"
#include "library/naming.hpp"
#include "platform/process.hpp"
#include "shell/log.hpp"
#include "shell/problems.hpp"

namespace velmora {

namespace {

// A file the walk found that becomes an item.
struct FileJob {
  std::string path;
  std::string cdg;
  const char* kind = "";
  size_t label = 0;  // music: index into the walk's labels
};

// An M3U file found in the music walk, resolved once every music file is known.
struct Pend {
  std::string id;
  std::string name;
  std::vector<std::string> paths;
};

struct MusicWalk {
  std::vector<FileJob> files;
  std::vector<std::string> labels;
  std::vector<Pend> pends;
};

// Runs fn(i) for every i below n, in batches, on the calling thread and up to
// seven helpers; a helper's failure comes back to the caller through get().
void parallelFor(size_t n, size_t batch, const std::function<void(size_t)>& fn) {
  std::atomic<size_t> next = 0;
  auto work = [&] {
    for (size_t from; (from = next.fetch_add(batch)) < n;)
      for (size_t i = from; i < std::min(from + batch, n); ++i) fn(i);
  };
  size_t batches = (n + batch - 1) / batch;
  size_t helpers =
      std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, std::max<size_t>(batches, 1)}) - 1;
  std::vector<std::future<void>> running;
  for (size_t i = 0; i < helpers; ++i) running.push_back(std::async(std::launch::async, work));
  work();
  for (auto& r : running) r.get();
}

// A folder of the tree with its listing; subfolders refer to their nodes.
struct Node {
  std::string path;
  std::vector<FolderEntry> list;
  std::vector<size_t> child;  // per entry: its folder's node, or 0
  bool listed = false;
};

// Lists the whole tree under root, one level at a time, the folders of a level
// side by side. Junk folders are not entered; the root is never junk.
std::vector<Node> listTree(const std::string& root) {
  std::vector<Node> nodes(1);
  nodes[0].path = root;
  for (size_t level = 0, end = 1; level < end; level = end, end = nodes.size()) {
    parallelFor(end - level, 4, [&](size_t i) {
      Node& n = nodes[level + i];
      if (auto list = listFolder(n.path)) {
        n.list = std::move(*list);
        n.listed = true;
      }
    });
    for (size_t i = level; i < end; ++i) {
      nodes[i].child.assign(nodes[i].list.size(), 0);
      for (size_t e = 0; e < nodes[i].list.size(); ++e) {
        const FolderEntry& entry = nodes[i].list[e];
        if (entry.type != FolderEntry::Type::folder || junkDir(entry.name)) continue;
        nodes[i].child[e] = nodes.size();
        nodes.push_back({joinPath(nodes[i].path, entry.name), {}, {}, false});
      }
    }
  }
  return nodes;
}

// A folder's files before its subfolders' files, subfolders in name order;
// .cdg files pair with audio of the same name in the same listing.
void karaokeFiles(const std::vector<Node>& tree, std::vector<FileJob>& out) {
  std::vector<size_t> todo{0};
  std::unordered_map<std::string, std::string> cdgs;
  while (!todo.empty()) {
    const Node& n = tree[todo.back()];
    todo.pop_back();
    if (!n.listed) continue;
    cdgs.clear();
    for (const FolderEntry& e : n.list)
      if (e.type == FolderEntry::Type::file && extOf(e.name) == ".cdg")
        cdgs[lower(stemOf(e.name))] = joinPath(n.path, e.name);
    for (const FolderEntry& e : n.list) {
      if (e.type != FolderEntry::Type::file || skippedFile(e.name)) continue;
      std::string ext = extOf(e.name);
      FileJob job;
      if (ext == ".zip") {
        job.kind = "zip";
      } else if (isVideoExt(ext)) {
        job.kind = "video";
      } else if (isAudioExt(ext)) {
        auto pair = cdgs.find(lower(stemOf(e.name)));
        job.kind = pair == cdgs.end() ? "audio" : "cdg";
        if (pair != cdgs.end()) job.cdg = pair->second;
      } else {
        continue;
      }
      job.path = joinPath(n.path, e.name);
      out.push_back(std::move(job));
    }
    for (size_t e = n.list.size(); e-- > 0;)
      if (n.child[e]) todo.push_back(n.child[e]);
  }
}

void musicFile(std::string path, std::string_view name, size_t label, MusicWalk& w) {
  std::string ext = extOf(name);
  if (ext == ".m3u" || ext == ".m3u8") {
    // VirtualDJ keeps its own history and automix lists as M3U files.
    std::string seen = lower(path);
    std::replace(seen.begin(), seen.end(), '\\', '/');
    if (seen.find("/virtualdj/") != std::string::npos) return;
    w.pends.push_back({shortID("p", path), std::string(stemOf(name)), m3uPaths(path)});
    return;
  }
  const char* kind = isAudioExt(ext) ? "audio" : isVideoExt(ext) ? "video" : nullptr;
  if (kind) w.files.push_back({std::move(path), "", kind, label});
}

// Entries in name order, each subfolder walked where it comes, so the music
// list follows the folder tree as a file manager shows it.
void musicFiles(const std::vector<Node>& tree, size_t node, const std::string& label, MusicWalk& w) {
  struct Frame {
    size_t node, label, next;
  };
  if (!tree[node].listed) return;
  w.labels.push_back(label);
  std::vector<Frame> stack{{node, w.labels.size() - 1, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    const Node& n = tree[f.node];
    if (f.next == n.list.size()) {
      stack.pop_back();
      continue;
    }
    size_t e = f.next++;
    const FolderEntry& entry = n.list[e];
    if (size_t child = n.child[e]) {
      if (!tree[child].listed) continue;
      w.labels.push_back(w.labels[f.label] + " / " + entry.name);
      stack.push_back({child, w.labels.size() - 1, 0});  // f is not used after this
    } else if (entry.type == FolderEntry::Type::file && !skippedFile(entry.name)) {
      musicFile(joinPath(n.path, entry.name), entry.name, f.label, w);
    }
  }
}

// The items of the jobs, in the jobs' order.
std::vector<ItemRef> makeItems(std::vector<FileJob>& jobs, std::string_view prefix,
                               const std::vector<std::string>& labels) {
  std::vector<ItemRef> out(jobs.size());
  parallelFor(jobs.size(), 256, [&](size_t i) {
    FileJob& job = jobs[i];
    int64_t size = fileSizeOf(job.path);
    std::string label = labels.empty() ? std::string() : labels.at(job.label);
    out[i] = std::make_shared<const Item>(
        newItem(prefix, job.kind, std::move(job.path), std::move(job.cdg), size, std::move(label)));
  });
  return out;
}

}  // namespace

void Library::Scan(const std::vector<std::string>& karaokeDirs, const std::vector<std::string>& musicDirs) {
  auto started = std::chrono::steady_clock::now();
  auto cat = std::make_shared<Catalogue>();

  std::vector<FileJob> karaoke;
  for (const std::string& entry : karaokeDirs) {
    std::string dir = trim(entry);
    if (!isFolder(dir)) {
      cat->missing.push_back(dir);
      continue;
    }
    karaokeFiles(listTree(cleanPath(dir)), karaoke);
  }
  MusicWalk music;
  for (const std::string& entry : musicDirs) {
    std::string dir = trim(entry);
    if (!isFolder(dir)) {
      cat->missing.push_back(dir);
      continue;
    }
    std::string root = cleanPath(dir);
    std::string label(fileNameOf(root));
    musicFiles(listTree(root), 0, label.empty() ? root : label, music);
  }
  cat->karaoke = makeItems(karaoke, "k", {});
  cat->music = makeItems(music.files, "m", music.labels);

  std::stable_sort(cat->karaoke.begin(), cat->karaoke.end(),
                   [](const ItemRef& a, const ItemRef& b) { return a->key < b->key; });
  for (const ItemRef& it : cat->karaoke) cat->karaokePrints.push_back(printOf(it->key));
  for (const ItemRef& it : cat->music) cat->musicPrints.push_back(printOf(it->key));

  // Walked paths are clean already: a cleaned root joined with plain names.
  std::unordered_map<std::string, const std::string*> idByPath;     // lower-cased path → id
  std::map<std::string_view, std::vector<std::string>> idsByLabel;  // byte order of the labels
  for (const ItemRef& it : cat->music) {
    idByPath[lower(it->path)] = &it->id;
    idsByLabel[it->folder].push_back(it->id);
  }
  for (auto& [label, ids] : idsByLabel)
    cat->playlists.push_back(std::make_shared<const velmora::Playlist>(
        velmora::Playlist{shortID("f", label), std::string(label), "folder", std::move(ids)}));
  for (Pend& p : music.pends) {
    std::vector<std::string> ids;
    for (const std::string& path : p.paths)
      if (auto it = idByPath.find(lower(cleanPath(path))); it != idByPath.end()) ids.push_back(*it->second);
    if (!ids.empty())
      cat->playlists.push_back(
          std::make_shared<const velmora::Playlist>(velmora::Playlist{p.id, p.name, "m3u", std::move(ids)}));
  }
  cat->byID.reserve(cat->karaoke.size() + cat->music.size());
  for (const ItemRef& it : cat->karaoke) cat->byID[it->id] = it;
  for (const ItemRef& it : cat->music) cat->byID[it->id] = it;

  LibraryCounts counts{int(cat->karaoke.size()), int(cat->music.size()), int(cat->playlists.size())};
  std::vector<std::string> missing = cat->missing;
  std::shared_ptr<const Catalogue> old = std::move(cat);
  {
    std::unique_lock lock(mu_);
    cat_.swap(old);
  }
  // The replaced catalogue goes (unless someone still holds it) outside the
  // lock, and its pages go back to the system: left as holes in the heaps,
  // every rescan would add most of a catalogue to the resident memory.
  old.reset();
  platform::systemProcess()->releaseFreeMemory();
  auto took = std::chrono::round<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  logf("library: {} karaoke songs, {} music tracks, {} playlists in {}", counts.karaoke, counts.music, counts.playlists,
       durationText(took));
  for (const std::string& dir : missing) problem("library", "folder not found (drive not connected?): {}", dir);
}

}  // namespace velmora

#include "app/demo.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "artwork/cdg_writer.hpp"
#include "platform/files.hpp"
#include "shell/log.hpp"
#include "shell/problems.hpp"

namespace velmora {

namespace {

namespace fs = std::filesystem;

constexpr int sampleRate = 22050;

// A sung word: one note, a degree of the song's major scale (0 the key note).
struct Word {
  std::string_view text;
  int degree;
  double beats;
};

struct Tune {
  std::string_view artist, title;
  double bpm;
  int key;                    // MIDI number of the key note
  std::array<int, 4> chords;  // the bars' chord roots as scale degrees, over and over
};

struct DemoSong {
  Tune tune;
  std::vector<std::vector<Word>> lines;  // two bars each, at most 24 characters
};

struct DemoTrack {
  Tune tune;
  int bars;
  std::array<int, 8> arpeggio;  // eighth notes, degrees above the chord's root
};

// Songs of our own, in capitals like the discs: the font has no lower case.
const std::vector<DemoSong>& demoSongs() {
  static const std::vector<DemoSong> songs = {
      {{"The Velmora Band", "First Night Out", 120, 60, {0, 4, 5, 3}},
       {{{"THE", 4, 1}, {"LIGHTS", 4, 1}, {"COME", 5, 1}, {"ON", 4, 3}},
        {{"WE", 2, 1}, {"STEP", 2, 1}, {"INTO", 3, 1}, {"THE", 2, 1}, {"GLOW", 0, 3}},
        {{"THE", 4, 1}, {"MUSIC", 4, 1}, {"STARTS", 5, 1}, {"TO", 7, 1}, {"PLAY", 6, 3}},
        {{"AND", 5, 1}, {"EVERYBODY", 4, 2}, {"KNOWS", 5, 3}},
        {{"SO", 4, 1}, {"TAKE", 5, 1}, {"THE", 4, 1}, {"MICROPHONE", 1, 3}},
        {{"SING", 5, 1}, {"IT", 4, 1}, {"ALL", 2, 1}, {"NIGHT", 3, 1}, {"LONG", 0, 4}}}},
      {{"Neon Harbour", "Microphone Moon", 100, 62, {0, 5, 3, 4}},
       {{{"UNDER", 2, 1}, {"A", 2, 1}, {"SILVER", 4, 2}, {"MOON", 5, 3}},
        {{"THE", 3, 1}, {"HARBOUR", 5, 2}, {"LIGHTS", 3, 1}, {"AGLOW", 1, 3}},
        {{"I", 4, 1}, {"HEAR", 4, 1}, {"THE", 2, 1}, {"WATER", 0, 2}, {"SING", 2, 2}},
        {{"A", 0, 1}, {"SONG", 3, 1}, {"I", 5, 1}, {"USED", 5, 1}, {"TO", 6, 1}, {"KNOW", 4, 2}},
        {{"SO", 4, 1}, {"HOLD", 7, 1}, {"THE", 4, 1}, {"LANTERN", 5, 2}, {"HIGH", 7, 2}},
        {{"AND", 5, 1}, {"SING", 3, 1}, {"UNTIL", 5, 2}, {"THE", 4, 1}, {"DAWN", 4, 3}}}},
      {{"Kitty & The Keys", "Sing It Back", 132, 65, {0, 3, 4, 3}},
       {{{"HEY", 4, 1}, {"HEY", 4, 1}, {"CAN", 5, 1}, {"YOU", 4, 1}, {"HEAR", 3, 1}, {"ME", 5, 2}},
        {{"CLAP", 4, 1}, {"AND", 6, 1}, {"SHOUT", 4, 1}, {"IT", 1, 1}, {"OUT", 3, 3}},
        {{"SING", 4, 1}, {"IT", 5, 1}, {"BACK", 7, 2}, {"TO", 5, 1}, {"ME", 3, 2}},
        {{"LET", 4, 1}, {"IT", 6, 1}, {"ALL", 4, 1}, {"COME", 1, 1}, {"OUT!", 3, 3}},
        {{"ONE", 4, 1}, {"MORE", 5, 1}, {"TIME", 7, 2}, {"NOW", 5, 3}},
        {{"SING", 4, 1}, {"IT", 6, 1}, {"BACK", 8, 2}, {"TO", 5, 1}, {"ME!", 7, 3}}}},
  };
  return songs;
}

const std::vector<DemoTrack>& demoTracks() {
  static const std::vector<DemoTrack> tracks = {
      {{"The Velmora Band", "Warm Up", 112, 60, {0, 5, 3, 4}}, 12, {0, 2, 4, 7, 4, 2, 4, 2}},
      {{"Neon Harbour", "Last Orders", 92, 57, {0, 3, 5, 4}}, 8, {7, 4, 2, 4, 0, 2, 4, 2}},
  };
  return tracks;
}

// A song's form, in beats: an intro of three bars under the title card, with
// the first lyrics shown a bar before they are sung; two bars a line; one
// closing bar.
constexpr int introBars = 3;
constexpr double lyricsShownAt = 8;
constexpr double lineBeats = 8;
constexpr int closingBars = 1;

int songBars(const DemoSong& s) { return introBars + int(s.lines.size()) * 2 + closingBars; }
double beatSeconds(const Tune& t) { return 60.0 / t.bpm; }

int noteOf(int key, int degree) {
  static constexpr std::array<int, 7> major = {0, 2, 4, 5, 7, 9, 11};
  return key + 12 * (degree / 7) + major[size_t(degree % 7)];
}

// When each word is sung, in seconds; the picture and the tune both follow it.
struct Sung {
  size_t line, word;
  double at, length;
};

std::vector<Sung> timeline(const DemoSong& s) {
  std::vector<Sung> out;
  double beat = beatSeconds(s.tune);
  for (size_t l = 0; l < s.lines.size(); ++l) {
    double at = introBars * 4 + double(l) * lineBeats;
    for (size_t w = 0; w < s.lines[l].size(); ++w) {
      out.push_back({l, w, at * beat, s.lines[l][w].beats * beat});
      at += s.lines[l][w].beats;
    }
  }
  return out;
}

// ---- The tune ----

// Samples mixed as floats and scaled to 16 bits at the end, so that any
// number of voices fits.
class Mix {
 public:
  explicit Mix(double seconds) : samples_(size_t(seconds * sampleRate), 0.0f) {}

  // A note with a quick attack, a decay to a sustain level and a short
  // release; bright adds odd harmonics (a soft square), otherwise a touch of
  // the octave (a soft pad).
  void tone(double at, double length, int note, double level, bool bright) {
    const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0), release = 0.06;
    size_t first = size_t(at * sampleRate), n = size_t((length + release) * sampleRate);
    for (size_t i = 0; i < n && first + i < samples_.size(); ++i) {
      double t = double(i) / sampleRate, x = 2 * std::numbers::pi * hz * t;
      double env = std::min(1.0, t / 0.01) * (0.6 + 0.4 * std::exp(-t / 0.12));
      if (t > length) env *= std::max(0.0, 1 - (t - length) / release);
      double wave =
          bright ? std::sin(x) + std::sin(3 * x) / 4 + std::sin(5 * x) / 9 : std::sin(x) + std::sin(2 * x) / 5;
      samples_[first + i] += float(level * env * wave);
    }
  }

  // A falling sine thump.
  void kick(double at) {
    size_t first = size_t(at * sampleRate);
    double phase = 0;
    for (size_t i = 0; i < size_t(0.18 * sampleRate) && first + i < samples_.size(); ++i) {
      double t = double(i) / sampleRate;
      phase += 2 * std::numbers::pi * (45 + 90 * std::exp(-t / 0.025)) / sampleRate;
      samples_[first + i] += float(0.7 * std::exp(-t / 0.06) * std::sin(phase));
    }
  }

  // A tick of high noise (differenced white noise).
  void hat(double at) {
    size_t first = size_t(at * sampleRate);
    double last = 0;
    for (size_t i = 0; i < size_t(0.05 * sampleRate) && first + i < samples_.size(); ++i) {
      noise_ = noise_ * 1664525u + 1013904223u;
      double r = double(noise_ >> 8) / double(1 << 24) * 2 - 1, t = double(i) / sampleRate;
      samples_[first + i] += float(0.1 * std::exp(-t / 0.012) * (r - last));
      last = r;
    }
  }

  // 16-bit PCM mono WAV, peaks at 89 % of full scale.
  std::string wav() const {
    float peak = 0;
    for (float s : samples_) peak = std::max(peak, std::abs(s));
    double gain = peak > 0 ? 0.89 / peak : 0;
    std::string out;
    auto u16 = [&](uint32_t v) {
      out += char(v & 0xFF);
      out += char((v >> 8) & 0xFF);
    };
    auto u32 = [&](uint32_t v) {
      u16(v & 0xFFFF);
      u16(v >> 16);
    };
    const uint32_t dataBytes = uint32_t(samples_.size() * 2);
    out += "RIFF";
    u32(36 + dataBytes);
    out += "WAVEfmt ";
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(sampleRate);
    u32(sampleRate * 2);
    u16(2);
    u16(16);
    out += "data";
    u32(dataBytes);
    for (float s : samples_) u16(uint16_t(int16_t(std::lround(std::clamp(s * gain, -1.0, 1.0) * 32767))));
    return out;
  }

 private:
  std::vector<float> samples_;
  uint32_t noise_ = 1;
};

// Pad chords, a bass on the half bars, a kick and off-beat ticks; the last bar
// holds its chord and stops. firstBar is the bar where the progression starts.
void backing(Mix& m, const Tune& t, int bars, int firstBar) {
  double beat = beatSeconds(t);
  for (int b = 0; b < bars; ++b) {
    double at = b * 4 * beat;
    int root = t.chords[size_t(((b - firstBar) % 4 + 4) % 4)];
    bool last = b == bars - 1;
    for (int d : {root, root + 2, root + 4}) m.tone(at, 3.8 * beat, noteOf(t.key - 12, d), 0.05, false);
    m.kick(at);
    if (last) {
      m.tone(at, 3.6 * beat, noteOf(t.key - 24, root), 0.2, true);
      continue;
    }
    for (int half = 0; half < 2; ++half) m.tone(at + 2 * half * beat, 1.7 * beat, noteOf(t.key - 24, root), 0.2, true);
    m.kick(at + 2 * beat);
    for (int k = 0; k < 4; ++k) m.hat(at + (k + 0.5) * beat);
  }
}

std::string songWav(const DemoSong& s) {
  Mix m(songBars(s) * 4 * beatSeconds(s.tune));
  backing(m, s.tune, songBars(s), introBars);
  for (const Sung& w : timeline(s))
    m.tone(w.at, 0.9 * w.length, noteOf(s.tune.key, s.lines[w.line][w.word].degree), 0.28, true);
  return m.wav();
}

std::string trackWav(const DemoTrack& t) {
  double beat = beatSeconds(t.tune);
  Mix m(t.bars * 4 * beat);
  backing(m, t.tune, t.bars, 0);
  for (int b = 0; b < t.bars; ++b) {
    int root = t.tune.chords[size_t(b % 4)];
    int notes = b == t.bars - 1 ? 1 : 8;
    for (int k = 0; k < notes; ++k)
      m.tone((b * 4 + k * 0.5) * beat, (notes == 1 ? 3.6 : 0.45) * beat,
             noteOf(t.tune.key, root + t.arpeggio[size_t(k)]), 0.14, true);
  }
  return m.wav();
}

// ---- The lyrics screen ----

// Colour 3 is the background's colour: lighting XORs 3 into a word, which
// turns its letters (2) into the lit colour (1) and leaves the background
// looking the same.
constexpr cdgw::Colors palette = {0x113, 0xFC4, 0xFFF, 0x113, 0x437, 0xFC4, 0xADF, 0x99A};
constexpr int background = 0, lit = 1, unlit = 2, lighting = 3, band = 4, titleColor = 5, artistColor = 6,
              noteColor = 7;
constexpr size_t lineChars = 24;                     // double-size characters across the drawing area
constexpr std::array<int, 3> slotRows = {3, 8, 13};  // three lines on the screen, line i in slot i % 3

std::string centred(std::string_view s, size_t width) {
  std::string out((width - std::min(width, s.size())) / 2, ' ');
  out += s.substr(0, width);
  out.resize(width, ' ');
  return out;
}

std::string lineText(const std::vector<Word>& words) {
  std::string out;
  for (const Word& w : words) out += (out.empty() ? "" : " ") + std::string(w.text);
  return out;
}

// Drawing steps gathered out of order and written in time order, so that a
// line being written never holds up the lighting of the line being sung.
class Steps {
 public:
  void add(size_t packet, std::function<void(cdgw::Writer&)> draw) { steps_.push_back({packet, std::move(draw)}); }
  std::string stream(size_t packets) {
    std::stable_sort(steps_.begin(), steps_.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
    cdgw::Writer w;
    for (const Step& s : steps_) {
      w.padTo(s.at);
      s.draw(w);
    }
    w.padTo(packets);
    return w.bytes();
  }

 private:
  struct Step {
    size_t at;
    std::function<void(cdgw::Writer&)> draw;
  };
  std::vector<Step> steps_;
};

size_t packetAt(double seconds) { return size_t(seconds * cdgw::packetsPerSecond); }

void titleCard(cdgw::Writer& w, const Tune& t) {
  for (int row : {4, 7})
    for (int col = 1; col <= 48; ++col) w.tile(row, col, band, band, {});
  w.bigText(5, 1, band, titleColor, centred(t.title, lineChars));
  w.text(9, 1, background, artistColor, centred(t.artist, 48));
  w.text(12, 1, background, noteColor, centred("A VELMORA DEMO SONG", 48));
  w.text(14, 1, background, lit, centred("SING ALONG AS THE WORDS LIGHT UP", 48));
}

// A line written over its slot a character (four tiles) at a time; the
// padding blanks whatever the slot held before.
void writeLine(Steps& tl, size_t at, int slot, const std::string& text) {
  std::string padded = centred(text, lineChars);
  for (size_t c = 0; c < lineChars; ++c)
    tl.add(at + 4 * c, [row = slotRows[size_t(slot)], col = 1 + 2 * int(c), ch = padded.substr(c, 1)](cdgw::Writer& w) {
      w.bigText(row, col, background, unlit, ch);
    });
}

// Lights a word from left to right while it is sung, one glyph pixel column
// (two screen columns, both tile rows) at a time.
void lightWord(Steps& tl, const Sung& s, int slot, size_t firstChar, size_t chars) {
  size_t strips = 6 * chars, start = packetAt(s.at), length = packetAt(0.9 * s.length);
  for (size_t j = 0; j < strips; ++j)
    tl.add(start + j * length / strips, [row = slotRows[size_t(slot)], j, firstChar](cdgw::Writer& w) {
      int col = 1 + 2 * int(firstChar + j / 6) + int(j % 6) / 3, x = 2 * int(j % 3);
      cdgw::TileBits bits;
      bits.fill(uint8_t((0x20 >> x) | (0x20 >> (x + 1))));
      w.tile(row, col, 0, lighting, bits, true);
      w.tile(row + 1, col, 0, lighting, bits, true);
    });
}

std::string songCdg(const DemoSong& s) {
  double beat = beatSeconds(s.tune);
  Steps tl;
  tl.add(0, [](cdgw::Writer& w) {
    w.colors(false, palette);
    w.memoryPreset(background);
    w.borderPreset(background);
  });
  tl.add(packetAt(0.1), [&t = s.tune](cdgw::Writer& w) { titleCard(w, t); });
  size_t shown = packetAt(lyricsShownAt * beat);
  tl.add(shown, [](cdgw::Writer& w) { w.memoryPreset(background); });
  for (size_t l = 0; l < std::min<size_t>(3, s.lines.size()); ++l)
    writeLine(tl, shown + 1 + l * 4 * lineChars, int(l), lineText(s.lines[l]));

  for (const Sung& w : timeline(s)) {
    const auto& words = s.lines[w.line];
    std::string padded = centred(lineText(words), lineChars);
    size_t first = padded.find_first_not_of(' ');
    for (size_t k = 0; k < w.word; ++k) first += words[k].text.size() + 1;
    lightWord(tl, w, int(w.line % 3), first, words[w.word].text.size());
    // Once a line is sung, the line three further on takes its slot.
    bool lastOfLine = w.word + 1 == words.size();
    if (lastOfLine && w.line + 3 < s.lines.size())
      writeLine(tl, packetAt(w.at + w.length), int(w.line % 3), lineText(s.lines[w.line + 3]));
  }
  return tl.stream(packetAt(songBars(s) * 4 * beat));
}

// ---- The files ----

std::string fileName(const Tune& t, std::string_view ext) {
  return std::string(t.artist) + " - " + std::string(t.title) + std::string(ext);
}

// Makes the file only when it is missing, so that a second start writes
// nothing; answers whether it wrote.
Result<bool> writeMissing(const fs::path& path, const std::function<std::string()>& make) {
  std::error_code ec;
  if (fs::exists(path, ec)) return false;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(fmt::format("{}: {}", platform::utf8Of(path.parent_path()), ec.message()));
  if (auto ok = platform::writeFileAtomic(platform::utf8Of(path), make()); !ok) return std::unexpected(ok.error());
  return true;
}

bool unset(const std::optional<std::vector<std::string>>& dirs) { return !dirs || dirs->empty(); }

}  // namespace

void setUpDemo(const std::string& dataDir, Store& store) {
  const fs::path root = platform::pathOf(dataDir) / "demo", karaoke = root / "Karaoke", music = root / "Music";
  std::vector<std::pair<fs::path, std::function<std::string()>>> files;
  for (const DemoSong& s : demoSongs()) {
    files.emplace_back(karaoke / fileName(s.tune, ".cdg"), [&s] { return songCdg(s); });
    files.emplace_back(karaoke / fileName(s.tune, ".wav"), [&s] { return songWav(s); });
  }
  for (const DemoTrack& t : demoTracks())
    files.emplace_back(music / fileName(t.tune, ".wav"), [&t] { return trackWav(t); });
  int written = 0;
  for (const auto& [path, make] : files) {
    auto wrote = writeMissing(path, make);
    if (!wrote) {
      problem("app", "the demo songs could not be written: {}", wrote.error().text);
      return;
    }
    written += *wrote ? 1 : 0;
  }
  if (written > 0) logf("library: {} demo files written in {}", written, platform::utf8Of(root));

  velmora::Settings now = store.Settings();
  if (!unset(now.karaokeDirs) && !unset(now.musicDirs)) return;
  std::vector<std::string> set;
  auto changed = store.Update([&](State& st) -> Result<> {
    if (unset(st.settings.karaokeDirs)) {
      st.settings.karaokeDirs = std::vector<std::string>{platform::utf8Of(karaoke)};
      set.push_back("karaoke");
    }
    if (unset(st.settings.musicDirs)) {
      st.settings.musicDirs = std::vector<std::string>{platform::utf8Of(music)};
      set.push_back("music");
    }
    return {};
  });
  if (changed && !set.empty()) logf("library: the {} folders are the demo folders", fmt::join(set, " and "));
}

}  // namespace velmora

// Test doubles for the frame: a host that records what the user would see
// and a folder of pictures held in memory.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "raster/surface.h"
#include "shell/command_table.h"

namespace quorvel::testing {

// Records every caption, box and help view as "caption: ...", "message: ...",
// "help", and every row yield as "yield: first-last".
class RecordingHost final : public FrameHost {
 public:
  std::vector<std::string> events;
  bool answerOk = true;
  std::function<void()> whileAsking;  // what happens while the question is up
  int yieldsBeforeClosing = -1;       // >= 0: the program ends after that many yields
  bool imageShown = false;
  int resultShows = 0;        // showResultSurface calls
  int resultReloads = 0;      // resultReloaded calls
  bool wholeSurfaces = true;  // false: a host like the twin's, the frame scans in rows

  void setCaption(std::string_view text) override { events.push_back("caption: " + std::string(text)); }
  void showMessage(std::string_view text) override { events.push_back("message: " + std::string(text)); }
  bool askOkCancel(std::string_view text) override {
    events.push_back("ask: " + std::string(text));
    if (whileAsking) whileAsking();
    return answerOk;
  }
  void showHelp() override {
    imageShown = false;
    events.push_back("help");
  }
  void enterImageView() override { imageShown = true; }
  void showResultSurface() override { ++resultShows; }
  void hideSources() override {}
  void placeSourcesOffscreen() override {}
  void resultReloaded() override { ++resultReloads; }
  bool showsSurfaces() const override { return wholeSurfaces; }
  bool yieldToWindow(int firstRow, int lastRow) override {
    events.push_back("yield: " + std::to_string(firstRow) + "-" + std::to_string(lastRow));
    if (yieldsBeforeClosing < 0) return true;
    return yieldsBeforeClosing-- > 0;
  }

  // The events without the yields.
  std::vector<std::string> visible() const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.rfind("yield: ", 0) != 0) out.push_back(e);
    }
    return out;
  }
};

// Pictures by file name; a name mapped to an empty surface exists but is
// unreadable. With `inRows` the pictures are also read and written in rows,
// as the twin's folder does.
class MemoryFiles final : public SurfaceFiles {
 public:
  std::map<std::string, Surface> pictures;
  Failure saveFailure;  // when it failed: saving fails with this reason
  int saves = 0;
  bool inRows = false;

  std::unique_ptr<RowSource> openRows(std::string_view name, Failure& reason) override {
    if (!inRows) return nullptr;
    Surface s;
    if (!loadSurface(s, name, reason)) return nullptr;
    return std::make_unique<WholePictureRows>(std::move(s));
  }

  // Rows land in a picture that becomes `name` on commit.
  class Sink final : public RowSink {
   public:
    Sink(MemoryFiles& files, std::string name, int width, int height)
        : files_(files), name_(std::move(name)), picture_(Surface::blank(width, height)) {}
    void encodeRows(const Surface& from, int first, int end, std::vector<uint8_t>& out) const override {
      out.resize(size_t(std::max(0, end - first)) * size_t(from.width()) * sizeof(ColorValue));
      if (end > first) std::memcpy(out.data(), from.row(first), out.size());
    }
    bool writeEncodedRows(const uint8_t* block, int first, int end, Failure&) override {
      if (end > first)
        std::memcpy(picture_.row(first), block, size_t(end - first) * size_t(picture_.width()) * sizeof(ColorValue));
      return true;
    }
    bool commit(Failure& reason) override { return files_.saveSurfaceImage(picture_, name_, reason); }
    void abandon() override {}

   private:
    MemoryFiles& files_;
    std::string name_;
    Surface picture_;
  };
  std::unique_ptr<RowSink> createRows(std::string_view name, int width, int height, Failure&) override {
    if (!inRows) return nullptr;
    return std::make_unique<Sink>(*this, std::string(name), width, height);
  }

  bool fileExists(std::string_view name) override { return pictures.count(std::string(name)) != 0; }
  bool loadSurface(Surface& s, std::string_view name, Failure& reason) override {
    auto it = pictures.find(std::string(name));
    if (it == pictures.end() || it->second.empty()) {
      reason = failureOf(FailureKind::notBmp);
      return false;
    }
    s = it->second;
    return true;
  }
  bool saveSurfaceImage(const Surface& s, std::string_view name, Failure& reason) override {
    if (saveFailure.failed()) {
      reason = saveFailure;
      return false;
    }
    ++saves;
    pictures[std::string(name)] = s;
    return true;
  }
  bool deleteFile(std::string_view name, Failure& reason) override {
    if (pictures.erase(std::string(name)) == 0) {
      reason = systemFailure(ENOENT);
      return false;
    }
    return true;
  }
  bool renameFile(std::string_view from, std::string_view to, Failure& reason) override {
    auto it = pictures.find(std::string(from));
    if (it == pictures.end() || pictures.count(std::string(to))) {
      reason = systemFailure(it == pictures.end() ? ENOENT : EEXIST);
      return false;
    }
    pictures[std::string(to)] = std::move(it->second);
    pictures.erase(std::string(from));
    return true;
  }
};

// A surface from rows of colour values.
inline Surface surfaceOf(const std::vector<std::vector<ColorValue>>& rows) {
  Surface s = Surface::blank(rows.empty() ? 0 : static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  for (size_t y = 0; y < rows.size(); ++y) {
    for (size_t x = 0; x < rows[y].size(); ++x) s.row(int(y))[x] = rows[y][x];
  }
  return s;
}

inline Surface filled(int width, int height, ColorValue v) {
  Surface s = Surface::blank(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) s.row(y)[x] = v;
  }
  return s;
}

inline Surface randomSurface(int width, int height, uint32_t seed) {
  std::mt19937 random(seed);
  Surface s = Surface::blank(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) s.row(y)[x] = static_cast<ColorValue>(random() & 0xFFFFFF);
  }
  return s;
}

inline ColorValue rgb(int red, int green, int blue) { return red + 256 * green + 65536 * blue; }

// The table's entry for `name` (a menu item's name or an alias).
inline const CommandEntry& command(std::string_view name) {
  const CommandEntry* entry = findCommand(name);
  if (!entry) throw std::invalid_argument("no command " + std::string(name));
  return *entry;
}

// Runs one command on in-memory pictures.
struct CommandRun {
  RecordingHost host;
  MemoryFiles files;
  Surfaces surfaces;

  CommandResult run(const CommandEntry& entry) {
    CommandContext ctx{host, files, surfaces};
    return entry.run(ctx, entry.params);
  }
  const Surface& c() { return files.pictures.at("c.bmp"); }
};

// Runs the command `name` with a.bmp, and b.bmp when given, in an in-memory
// folder; the command must save c.bmp.
inline CommandRun runCommand(std::string_view name, Surface a, std::optional<Surface> b = std::nullopt) {
  CommandRun r;
  r.files.pictures["a.bmp"] = std::move(a);
  if (b) r.files.pictures["b.bmp"] = std::move(*b);
  EXPECT_EQ(r.run(command(name)).outcome, Outcome::saved) << name;
  return r;
}

}  // namespace quorvel::testing

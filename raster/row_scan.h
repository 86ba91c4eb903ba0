// The scan of a host that shows no surfaces (the command-line twin): the
// surfaces hold only the rows a band reaches, read from the files as the
// band needs them, and each band's finished result rows go into c.bmp's
// temporary file as the band is told. The steps are the commands' own, run
// as in the whole-surface scan; every pass of a band runs before the next
// band's rows are needed.
#pragma once

#include <array>
#include <mutex>
#include <tuple>
#include <utility>

#include "raster/band_scan.h"
#include "raster/frame_step.h"
#include "raster/row_files.h"

namespace quorvel {

// The files of one scan in rows.
struct RowPictures {
  std::unique_ptr<RowSource> a;
  std::unique_ptr<RowSource> b;     // two-image commands
  std::unique_ptr<RowSink> result;  // null when c.bmp could not be begun
  Failure resultFailure;            // why not, told where the save would be
  Failure readFailure;              // a source's rows could not be read
  const char* readFailureFile = nullptr;
  std::mutex failureLock;  // and the spare buffers

  bool active() const { return a != nullptr; }
  void noteReadFailure(const Failure& f, const char* file) {
    std::lock_guard lock(failureLock);
    if (readFailure.failed()) return;
    readFailure = f;
    readFailureFile = file;
  }
  void noteResultFailure(const Failure& f) {
    std::lock_guard lock(failureLock);
    if (!resultFailure.failed()) resultFailure = f;
  }

  // Writes a band's encoded result rows, on the one thread that tells the
  // bands (writes to one file go one at a time anyway), or lets go of those
  // the band stored in place, and keeps the buffer for a later band.
  void writeBand(std::vector<uint8_t>& encoded, int first, int end) {
    Failure reason;
    if (result && encoded.empty() && end > first) result->storedRows(first, end);
    if (result && !encoded.empty() && !result->writeEncodedRows(encoded.data(), first, end, reason))
      noteResultFailure(reason);
    std::lock_guard lock(failureLock);
    spare.push_back(std::move(encoded));
    encoded = {};
  }
  // A buffer for a band's encoded rows, one a band let go where there is one,
  // so that its memory is touched once.
  std::vector<uint8_t> takeBuffer() {
    std::lock_guard lock(failureLock);
    if (spare.empty()) return {};
    std::vector<uint8_t> out = std::move(spare.back());
    spare.pop_back();
    return out;
  }

 private:
  std::vector<std::vector<uint8_t>> spare;
};

// A worker's band surfaces, kept from band to band so that their memory is
// touched once.
struct BandWindows {
  Surface a, b, result;
};
BandWindows& bandWindows();

// A worker's buffers for a band's stored bytes of the two sources.
std::vector<uint8_t>& bandBytes(int which);

// A band of a two-image step with a byte form, made on the bytes the files
// store, without a decode or an encode, where every row of the band lies in
// both sources, they have the result's width and all three files store blue,
// green and red bytes alike. False where the band must take the surfaces.
template <StepsBgrBytes Step>
bool scanBgrBand(const Step& step, RowPictures& pictures, const Surfaces& s, int first, int end, BandRecord& record,
                 std::vector<uint8_t>& out) {
  if (!pictures.b || !pictures.result || s.a.width() != s.b.width()) return false;
  if (end > std::min(s.a.height(), s.b.height())) return false;
  const size_t stride = pictures.result->bgrRowBytes();
  if (stride == 0 || pictures.a->bgrRowBytes() != stride || pictures.b->bgrRowBytes() != stride) return false;
  Failure reason;
  ptrdiff_t stepA = 0, stepB = 0;
  const uint8_t* a = pictures.a->readBgrRows(first, end, bandBytes(0), stepA, reason);
  if (!a) {
    pictures.noteReadFailure(reason, "a.bmp");
    return true;
  }
  const uint8_t* b = pictures.b->readBgrRows(first, end, bandBytes(1), stepB, reason);
  if (!b) {
    pictures.noteReadFailure(reason, "b.bmp");
    return true;
  }
  uint8_t* rows = pictures.result->rowsInPlace(first, end);
  if (rows) {
    out.clear();
  } else {
    out.resize(stride * size_t(end - first));
    rows = out.data();
  }
  const size_t pixelBytes = size_t(s.a.width()) * 3;
  for (int y = first; y < end; ++y) {
    uint8_t* row = rows + stride * size_t(end - 1 - y);  // bottom row first
    step.bgrRow(row, a + (y - first) * stepA, b + (y - first) * stepB, pixelBytes);
    std::fill(row + pixelBytes, row + stride, uint8_t{0});
    record.events.push_back({true, y + 1, {}});
  }
  return true;
}

// Makes `window` a window on a width x height picture holding rows
// first..end-1 as far as the picture has them, their pixels undefined.
void holdRows(Surface& window, int width, int height, int first, int end);

// The rows of a band of the twin's scan whose steps run in `passes` passes
// one after another: `own` rows first..end-1 of the result are the band's;
// pass p scans rows scanFrom[p]..scanTo[p]-1 (before clipping to surface A),
// so that every result row a later pass reads or writes is final from the
// pass before.
template <size_t kPasses>
struct BandRows {
  std::array<int, kPasses> scanFrom{}, scanTo{};

  BandRows(int first, int end, const std::array<int, kPasses>& reach) {
    int from = first, to = end;  // the result rows pass p must leave final
    for (size_t p = kPasses; p-- > 0;) {
      scanFrom[p] = from - reach[p];
      scanTo[p] = to + reach[p];
      // What pass p reads and writes of the result, which the pass before must leave final.
      from = scanFrom[p] - reach[p];
      to = scanTo[p] + reach[p];
    }
  }
};

// Fills a worker's windows: rows scanFrom..scanTo-1 of the sources, and
// rows resultFrom..resultTo-1 of the result, the base image's, copied from
// the source window that holds them (it must).
void fillBandWindows(BandWindows& w, Surfaces& s, RowPictures& pictures, int scanFrom, int scanTo, int resultFrom,
                     int resultTo);

// The picture step of a host that shows no surfaces: run on each band's rows
// as on a picture of their own (a step that combines the sources point by
// point makes the same pixels so), each band's rows written as it ends. The
// step may ask the host only what a host without surfaces answers at once.
template <PictureStep Step>
bool stepRowsInBands(CommandContext& ctx, RowPictures& pictures, Step& step, Failure& reason) {
  Surfaces& s = ctx.surfaces;
  const int rows = std::max(s.a.height(), s.result.height());
  const int count = rowBandCount(rows, s.a.width());
  std::vector<Failure> failures(static_cast<size_t>(count));
  std::vector<std::vector<uint8_t>> encoded(static_cast<size_t>(count));
  auto work = [&](int i) {
    const int first = bandStart(0, rows, count, i), end = bandStart(0, rows, count, i + 1);
    if (first == end) return;
    BandWindows& w = bandWindows();
    fillBandWindows(w, s, pictures, first, end, first, end);
    Surfaces band{std::move(w.a), std::move(w.b), std::move(w.result)};
    CommandContext bandCtx{ctx.host, ctx.files, band};
    Step own = step;
    Failure& failure = failures[static_cast<size_t>(i)];
    const int outTo = std::min(end, band.result.height());
    if (own(bandCtx, failure) && pictures.result && outTo > first) {
      encoded[size_t(i)] = pictures.takeBuffer();
      pictures.result->encodeRows(band.result, first, outTo, encoded[size_t(i)]);
    }
    w.a = std::move(band.a);
    w.b = std::move(band.b);
    w.result = std::move(band.result);
  };
  auto reported = [&](int i) {
    pictures.writeBand(encoded[size_t(i)], bandStart(0, rows, count, i),
                       std::min(bandStart(0, rows, count, i + 1), s.result.height()));
    return true;
  };
  runBands(count, work, reported, true);
  for (const Failure& f : failures) {
    if (f.failed()) {
      reason = f;
      return false;
    }
  }
  return true;
}

// F6 and the writing of c.bmp in rows, for every pass of the command. The
// first pass's rows are told as its bands end; a later pass's only once the
// first pass has been told whole, so the captions come in the order of the
// whole-surface scans. Returns false when the program is ending.
template <class... Steps>
bool scanRowsInBands(FrameHost& host, Surfaces& s, RowPictures& pictures, const FrameParams& params,
                     const Steps&... steps) {
  constexpr size_t kPasses = sizeof...(Steps);
  const std::array<int, kPasses> reach{rowReach<Steps>()...};
  const auto passes = std::tie(steps...);

  const int width = s.a.width(), heightA = s.a.width() == 0 ? 0 : s.a.height();
  const int heightResult = s.result.height();
  const int rows = std::max(heightA, heightResult);
  const int count = rowBandCount(rows, width);
  std::array<std::vector<BandRecord>, kPasses> records;
  for (auto& r : records) r.resize(static_cast<size_t>(count));
  std::vector<std::vector<uint8_t>> encoded(static_cast<size_t>(count));

  auto work = [&](int i) {
    const int first = bandStart(0, rows, count, i), end = bandStart(0, rows, count, i + 1);
    if (first == end) return;
    using First = std::tuple_element_t<0, std::tuple<Steps...>>;
    if constexpr (kPasses == 1 && StepsBgrBytes<First>) {
      encoded[size_t(i)] = pictures.takeBuffer();
      if (scanBgrBand(std::get<0>(passes), pictures, s, first, end, records[0][size_t(i)], encoded[size_t(i)])) return;
    }
    const BandRows<kPasses> band(first, end, reach);
    BandWindows& w = bandWindows();
    // The result holds every row the first pass writes, so that the row
    // forms write on the row pointers all through; only the band's own rows
    // are written to the file.
    const int around = std::max({readReach<Steps>()..., reach[0]});
    fillBandWindows(w, s, pictures, band.scanFrom[0] - around, band.scanTo[0] + around, band.scanFrom[0] - reach[0],
                    band.scanTo[0] + reach[0]);
    const Surface& b = pictures.b ? w.b : s.b;
    [&]<size_t... P>(std::index_sequence<P...>) {
      (
          [&] {
            BandRecord& record = records[P][static_cast<size_t>(i)];
            PixelTarget t{w.a, b, w.result, record};
            auto step = std::get<P>(passes);
            scanBandRows(step, t, record, std::max(0, band.scanFrom[P]), std::min(heightA, band.scanTo[P]), first,
                         std::min(end, heightA));
          }(),
          ...);
    }
    (std::make_index_sequence<kPasses>{});
    const int outTo = std::min(end, heightResult);
    if (pictures.result && outTo > first) {
      if (encoded[size_t(i)].empty()) encoded[size_t(i)] = pictures.takeBuffer();
      pictures.result->encodeRows(w.result, first, outTo, encoded[size_t(i)]);
    }
  };

  using First = std::tuple_element_t<0, std::tuple<Steps...>>;
  auto reported = [&](int i) {
    pictures.writeBand(encoded[size_t(i)], bandStart(0, rows, count, i),
                       std::min(bandStart(0, rows, count, i + 1), heightResult));
    BandRecord& record = records[0][static_cast<size_t>(i)];
    const bool going = tellBand<First>(host, s.a, params, record);
    record.events = {};
    return going;
  };
  // The host shows no surface, so telling a band's rows may overlap the next bands.
  if (!runBands(count, work, reported, true)) return false;
  bool going = true;
  [&]<size_t... P>(std::index_sequence<P...>) {
    (
        [&] {
          if constexpr (P > 0) {
            using Step = std::tuple_element_t<P, std::tuple<Steps...>>;
            for (BandRecord& record : records[P]) {
              if (going) going = tellBand<Step>(host, s.a, params, record);
            }
          }
        }(),
        ...);
  }
  (std::make_index_sequence<kPasses>{});
  return going;
}

}  // namespace quorvel

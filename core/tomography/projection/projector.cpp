#include "tomography/projection/projector.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <climits>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "tomography/projection/strip.h"
#include "tomography/runtime/work.h"
#include "tracing/half_open_terms.h"

namespace pelimor {
namespace {

constexpr Eigen::Index kRowsPerStep = 256;
constexpr Eigen::Index kCellsPerStep = 512;

WorkOptions On(int threads) {
  WorkOptions work;
  work.threads = threads;
  return work;
}

// [0, count) in stretches of per_step (rows or cells), each stretch on one thread.
template <typename Body>
void ForStretches(const Projector& projector, Eigen::Index count, Eigen::Index per_step,
                  Body&& body) {
  const std::int64_t steps = (count + per_step - 1) / per_step;
  projector.Parallel(steps, [&](std::int64_t step) {
    const Eigen::Index first = step * per_step;
    body(first, std::min(count, first + per_step));
  });
}

// The rays a step of the walk without the matrix takes: few, so that the steps even out.
constexpr Eigen::Index kRaysPerPiece = 8;

// No ray meets more than 2 N - 1 cells.
std::uint64_t AngleEntriesBound(std::int32_t rays, std::int32_t cell_count) {
  return std::uint64_t(rays) * (2 * std::uint64_t(std::max(cell_count, 1)) - 1);
}

// A^T y without the matrix scatters a group this many groups after walking it, and walks
// into this many sets of pieces in turn.
constexpr Eigen::Index kScatterLag = 2;
constexpr std::size_t kPieceSets = kScatterLag + 2;

// The rows A^T y without the matrix walks at a time, in whole pieces: the groups of every set
// of pieces hold about a million entries, or 32 pieces a group for a large grid, so that a
// group's pieces keep the threads busy until the bands of the group before may start; and a
// group no more than the beam's rows.
Eigen::Index GroupRows(std::int32_t cell_count, std::uint64_t rows) {
  constexpr std::uint64_t kEntries = std::uint64_t{1} << 20;
  const std::uint64_t most = std::max<std::uint64_t>(
      kEntries / kPieceSets / AngleEntriesBound(std::int32_t(kRaysPerPiece), cell_count), 32);
  const std::uint64_t needed = (rows + kRaysPerPiece - 1) / kRaysPerPiece;
  return Eigen::Index(std::max<std::uint64_t>(std::min(most, needed), 1)) * kRaysPerPiece;
}

// The sets of pieces a product over that many rows walks into.
std::size_t PieceSetsUsed(std::uint64_t rows, std::uint64_t group_rows) {
  return std::size_t(std::min<std::uint64_t>((rows + group_rows - 1) / group_rows, kPieceSets));
}

// A block's spans over its own entries, and where each row enters each band of cells.
void Finished(const Projector& projector, RowBlock& block) {
  const std::int32_t bands = projector.Bands();
  const std::size_t stride = block.ownStarts.size() - 1;
  block.ownBandStarts.resize(stride * std::size_t(bands + 1));
  std::vector<int> band_cells(static_cast<std::size_t>(bands));
  for (std::int32_t b = 0; b < bands; ++b)
    band_cells[std::size_t(b)] = projector.BandFirstRow(b) * projector.CellCount();
  for (std::size_t k = 0; k < stride; ++k) {
    int p = block.ownStarts[k];
    for (std::int32_t b = 0; b < bands; ++b) {
      const int c0 = band_cells[std::size_t(b)];
      while (p < block.ownStarts[k + 1] && block.ownColumns[std::size_t(p)] < c0)
        ++p;
      block.ownBandStarts[std::size_t(b) * stride + k] = p;
    }
    block.ownBandStarts[std::size_t(bands) * stride + k] = block.ownStarts[k + 1];
  }
  block.bandStride = stride;
  block.starts = block.ownStarts;
  block.columns = block.ownColumns;
  block.values = block.ownValues;
  block.bandStarts = block.ownBandStarts;
  block.bands = bands;
}

class MatrixProjector final : public Projector {
 public:
  MatrixProjector(const SystemMatrix& a, std::int32_t rays, std::int32_t cell_count, int threads,
                  const std::atomic<bool>* cancel)
      : Projector(a.rows(), a.cols(), rays, cell_count, threads),
        a_(a),
        band_starts_(std::size_t(a.rows()) * std::size_t(Bands() + 1)) {
    SetCancel(cancel);
    // Each row's entries are in cell order, so a band's are one run: its start, row by row.
    const int* starts = a_.outerIndexPtr();
    const int* columns = a_.innerIndexPtr();
    const std::int32_t bands = Bands();
    const auto stride = std::size_t(rows_);
    ForStretches(*this, rows_, kRowsPerStep, [&](Eigen::Index first, Eigen::Index end) {
      for (Eigen::Index row = first; row < end; ++row) {
        int p = starts[row];
        for (std::int32_t b = 0; b < bands; ++b) {
          const int c0 = BandFirstRow(b) * cellCount_;
          while (p < starts[row + 1] && columns[p] < c0)
            ++p;
          band_starts_[std::size_t(b) * stride + std::size_t(row)] = p;
        }
        band_starts_[std::size_t(bands) * stride + std::size_t(row)] = starts[row + 1];
      }
    });
    Transpose();
  }

  void Forward(const Eigen::VectorXd& x, Eigen::VectorXd& y, const Finish& finish) const override {
    y.resize(rows_);
    const int* starts = a_.outerIndexPtr();
    const int* columns = a_.innerIndexPtr();
    const double* values = a_.valuePtr();
    ForStretches(*this, rows_, kRowsPerStep, [&](Eigen::Index first, Eigen::Index end) {
      for (Eigen::Index row = first; row < end; ++row) {
        double sum = 0;
        for (int p = starts[row]; p < starts[row + 1]; ++p)
          sum += values[p] * x[columns[p]];
        y[row] = 0.0 + sum;  // as Eigen adds the row's sum to a zero result
      }
      if (finish)
        finish(first, end - first);
    });
  }

  // Gathered cell by cell from the transposed copy, each cell's entries in row order.
  void Back(const Eigen::VectorXd& y, Eigen::VectorXd& x, const Finish& finish) const override {
    if (narrow_steps_)
      BackOver(narrow_steps_.get(), y, x, finish);
    else
      BackOver(wide_steps_.get(), y, x, finish);
  }

  RowBlock AngleRows(std::int32_t angle) const override {
    const Eigen::Index first = Eigen::Index(angle) * rays_;
    return Block(first, first + rays_);
  }

 private:
  RowBlock Block(Eigen::Index first, Eigen::Index end) const {
    RowBlock block;
    block.starts = std::span(a_.outerIndexPtr() + first, std::size_t(end - first + 1));
    block.columns = std::span(a_.innerIndexPtr(), std::size_t(a_.nonZeros()));
    block.values = std::span(a_.valuePtr(), std::size_t(a_.nonZeros()));
    block.bands = Bands();
    block.bandStride = std::size_t(rows_);
    block.bandStarts = std::span(band_starts_).subspan(std::size_t(first));
    return block;
  }

  template <typename Step>
  void BackOver(const Step* steps, const Eigen::VectorXd& y, Eigen::VectorXd& x,
                const Finish& finish) const {
    x.resize(cols_);
    const std::size_t* starts = cell_starts_.data();
    const double* values = values_of_cell_.get();
    ForStretches(*this, cols_, kCellsPerStep, [&](Eigen::Index first, Eigen::Index end) {
      for (Eigen::Index c = first; c < end; ++c) {
        double sum = 0;
        std::uint32_t row = 0;
        for (std::size_t p = starts[c]; p < starts[c + 1]; ++p) {
          row += steps[p];
          sum += values[p] * y[Eigen::Index(row)];
        }
        x[c] = sum;
      }
      if (finish)
        finish(first, end - first);
    });
  }

  // A^T in compressed form, each cell's rows in order: counted, then written, band by band
  // of cells, so that each band's thread touches only its cells' entries. A cell's rows are
  // kept as steps from the one before (from row 0 for the first): in 16 bits, which the
  // rays of a beam need unless a cell goes unmet for a long run of rays, else in 32.
  void Transpose() {
    const int* columns = a_.innerIndexPtr();
    cell_starts_.assign(std::size_t(cols_) + 1, 0);
    Parallel(Bands(), [&](std::int64_t band) {
      BandRuns(band, [&](std::size_t, int p) { ++cell_starts_[std::size_t(columns[p]) + 1]; });
    });
    for (std::size_t c = 0; c < std::size_t(cols_); ++c)
      cell_starts_[c + 1] += cell_starts_[c];
    const auto entries = std::size_t(a_.nonZeros());
    // Left unwritten until the bands fill them, each on its own thread's pages.
    values_of_cell_.reset(new double[entries]);
    narrow_steps_.reset(new std::uint16_t[entries]);
    if (!WriteTransposed(narrow_steps_.get())) {
      narrow_steps_.reset();
      wide_steps_.reset(new std::uint32_t[entries]);
      WriteTransposed(wide_steps_.get());
    }
  }

  template <typename Visit>
  void BandRuns(std::int64_t band, Visit&& visit) const {
    const auto stride = std::size_t(rows_);
    const int* begins = band_starts_.data() + std::size_t(band) * stride;
    for (std::size_t row = 0; row < stride; ++row) {
      if (row % 4096 == 0)
        CheckCancel();  // a band of a large matrix takes a while
      for (int p = begins[row]; p < begins[stride + row]; ++p)
        visit(row, p);
    }
  }

  // False when a step does not fit in Step.
  template <typename Step>
  bool WriteTransposed(Step* steps) {
    const int* columns = a_.innerIndexPtr();
    const double* values = a_.valuePtr();
    std::atomic<bool> fits{true};
    Parallel(Bands(), [&](std::int64_t band) {
      const auto first = std::size_t(BandFirstRow(std::int32_t(band))) * std::size_t(cellCount_);
      const auto end = std::size_t(BandFirstRow(std::int32_t(band) + 1)) * std::size_t(cellCount_);
      std::vector<std::size_t> next(cell_starts_.begin() + std::ptrdiff_t(first),
                                    cell_starts_.begin() + std::ptrdiff_t(end));
      std::vector<std::size_t> last_row(end - first, 0);
      BandRuns(band, [&](std::size_t row, int p) {
        const std::size_t cell = std::size_t(columns[p]) - first;
        const std::size_t at = next[cell]++;
        const std::size_t step = row - last_row[cell];
        if (step > std::numeric_limits<Step>::max())
          fits.store(false, std::memory_order_relaxed);
        steps[at] = Step(step);
        last_row[cell] = row;
        values_of_cell_[at] = values[p];
      });
    });
    return fits.load();
  }

  const SystemMatrix& a_;
  std::vector<int> band_starts_;
  std::vector<std::size_t> cell_starts_;
  std::unique_ptr<std::uint16_t[]> narrow_steps_;  // or, when a step is wider,
  std::unique_ptr<std::uint32_t[]> wide_steps_;
  std::unique_ptr<double[]> values_of_cell_;
};

class MatrixFreeProjector final : public Projector {
 public:
  MatrixFreeProjector(const BeamGeometry& geometry, int threads)
      : Projector(Eigen::Index(geometry.rayCount) * Eigen::Index(geometry.angles.size()),
                  Eigen::Index(geometry.cellCount) * geometry.cellCount, geometry.rayCount,
                  geometry.cellCount, threads),
        blockLength_(geometry.blockLength) {
    rays_of_.resize(std::size_t(rows_));
    Parallel(std::int64_t(geometry.angles.size()), [&](std::int64_t a) {
      const std::vector<Ray> rays = ViewRays(geometry, std::size_t(a));
      for (std::size_t k = 0; k < rays.size(); ++k) {
        const std::size_t row = std::size_t(a) * rays.size() + k;
        rays_of_[row] = rays[k];
      }
    });
  }

  void Forward(const Eigen::VectorXd& x, Eigen::VectorXd& y, const Finish& finish) const override {
    y.resize(rows_);
    ForStretches(*this, rows_, kRowsPerStep, [&](Eigen::Index first, Eigen::Index end) {
      const LentWalker walker(*this);
      for (Eigen::Index row = first; row < end; ++row) {
        double sum = 0;  // in double, in visiting order
        for (const CellChordEntry& term : walker->Terms(rays_of_[std::size_t(row)]))
          sum += term.chord * x[term.cell];
        y[row] = 0.0 + sum;
      }
      if (finish)
        finish(first, end - first);
    });
  }

  void Back(const Eigen::VectorXd& y, Eigen::VectorXd& x, const Finish& finish) const override {
    x.setZero(cols_);
    ByGroups(nullptr, nullptr, nullptr, y, x);
    if (finish)
      ForStretches(*this, cols_, kCellsPerStep,
                   [&](Eigen::Index first, Eigen::Index end) { finish(first, end - first); });
  }

  void ForwardBack(const Eigen::VectorXd& x, Eigen::VectorXd& y, const Finish& weigh,
                   const Eigen::VectorXd& w, Eigen::VectorXd& back,
                   const Finish& finish) const override {
    assert(w.size() == rows_);
    y.resize(rows_);
    back.setZero(cols_);
    ByGroups(&x, &y, &weigh, w, back);
    if (finish)
      ForStretches(*this, cols_, kCellsPerStep,
                   [&](Eigen::Index first, Eigen::Index end) { finish(first, end - first); });
  }

  RowBlock AngleRows(std::int32_t angle) const override {
    const Eigen::Index first = Eigen::Index(angle) * rays_;
    RowBlock block;
    const LentWalker walker(*this);
    WalkRowsInto(*walker, first, first + rays_, block, nullptr, nullptr, false);
    return block;
  }

 private:
  // A walker of the projector's grid, lent for one step: made once per thread at most and
  // kept, since making one clears buffers the size of the grid's side.
  class LentWalker {
   public:
    explicit LentWalker(const MatrixFreeProjector& owner) : owner_(owner) {
      const std::lock_guard<std::mutex> lock(owner_.walkers_mutex_);
      if (owner_.walkers_.empty()) {
        walker_ = std::make_unique<HalfOpenWalker>(owner_.blockLength_, owner_.cellCount_);
      } else {
        walker_ = std::move(owner_.walkers_.back());
        owner_.walkers_.pop_back();
      }
    }
    ~LentWalker() {
      const std::lock_guard<std::mutex> lock(owner_.walkers_mutex_);
      owner_.walkers_.push_back(std::move(walker_));
    }
    LentWalker(const LentWalker&) = delete;
    LentWalker& operator=(const LentWalker&) = delete;
    HalfOpenWalker* operator->() const { return walker_.get(); }
    HalfOpenWalker& operator*() const { return *walker_; }

   private:
    const MatrixFreeProjector& owner_;
    std::unique_ptr<HalfOpenWalker> walker_;
  };

  // A^T w a group of rows at a time, so that each cell takes its rows in order as from the
  // matrix: the group's rays walked in pieces, then scattered band by band of cells. With x,
  // each piece's rows also sum y = A x from the entries just walked, in the order Forward sums
  // them, and weigh them into w before their group is scattered.
  //
  // One round of the threads for the whole product, with no wait for all of them between
  // groups: the steps are taken in the order group g's pieces, group g - 2's bands, group
  // g + 1's pieces, ..., and a step that needs another waits for it alone: a band of group g
  // for group g's pieces and for the same band of group g - 1 (each cell's rows in order);
  // a piece of group g for group g - 4's bands, whose set of pieces it walks into again. The
  // steps a step waits for were taken before it, a whole group's pieces before as a rule, so
  // the wait is rare and short, and always ends.
  void ByGroups(const Eigen::VectorXd* x, Eigen::VectorXd* y, const Finish* weigh,
                const Eigen::VectorXd& w, Eigen::VectorXd& back) const {
    if (rows_ == 0)
      return;
    if (Threads() == 1)
      return Serially(x, y, weigh, w, back);
    const Eigen::Index group_rows = GroupRows(cellCount_, std::uint64_t(rows_));
    const Eigen::Index groups = (rows_ + group_rows - 1) / group_rows;
    const std::int64_t per_group = group_rows / kRaysPerPiece;
    const auto pieces_of = [&](Eigen::Index group) -> std::int64_t {
      const Eigen::Index first = group * group_rows;
      return (std::min(rows_, first + group_rows) - first + kRaysPerPiece - 1) / kRaysPerPiece;
    };
    // Never shrunk: fresh blocks would cost each product its page faults, which the threads
    // take one at a time.
    for (std::size_t set = 0; set < PieceSetsUsed(std::uint64_t(rows_), std::uint64_t(group_rows));
         ++set) {
      if (std::int64_t(pieces_[set].size()) < per_group)
        pieces_[set].resize(std::size_t(per_group));
    }
    const std::int32_t bands = Bands();
    std::vector<std::atomic<std::int64_t>> walked(static_cast<std::size_t>(groups));  // pieces done
    std::vector<std::atomic<std::int64_t>> scattered(
        static_cast<std::size_t>(groups));  // bands done
    std::vector<std::atomic<std::int64_t>> band_next(
        static_cast<std::size_t>(bands));  // its next group
    std::atomic<std::int64_t> next{0};
    std::atomic<bool> failed{false};
    // Slot s holds group s's pieces, then group s - kScatterLag's bands.
    const std::int64_t per_slot = per_group + bands;
    const std::int64_t steps = (groups + kScatterLag) * per_slot;
    // A wait sleeps once a short spin has not seen the count reach value: on a busy machine
    // the step waited for may have lost its core, and spinning would keep it from getting one.
    const auto await = [&](std::atomic<std::int64_t>& count, std::int64_t value) {
      for (int spin = 0;; ++spin) {
        const std::int64_t now = count.load(std::memory_order_acquire);
        if (failed.load(std::memory_order_acquire))
          return false;  // the step that failed reports why
        if (now == value)
          return true;
        if (spin < 64)
          __builtin_ia32_pause();
        else
          count.wait(now, std::memory_order_acquire);
      }
    };
    const auto advance = [](std::atomic<std::int64_t>& count) {
      count.fetch_add(1, std::memory_order_release);
      count.notify_all();
    };
    // Wakes every wait with a count it cannot be waiting for.
    const auto fail = [&] {
      failed.store(true, std::memory_order_release);
      for (auto* counts : {&walked, &scattered, &band_next}) {
        for (std::atomic<std::int64_t>& count : *counts) {
          count.store(-1, std::memory_order_release);
          count.notify_all();
        }
      }
    };
    Parallel(Threads(), [&](std::int64_t) {
      const LentWalker walker(*this);
      try {
        for (;;) {
          const std::int64_t step = next.fetch_add(1, std::memory_order_relaxed);
          if (step >= steps || failed.load(std::memory_order_relaxed))
            return;
          CheckCancel();
          const Eigen::Index slot = step / per_slot;
          const std::int64_t k = step % per_slot;
          if (k >= per_group) {
            const Eigen::Index g = slot - kScatterLag;
            const auto band = std::int32_t(k - per_group);
            if (g < 0)
              continue;
            if (!await(walked[std::size_t(g)], pieces_of(g)) ||
                !await(band_next[std::size_t(band)], g))
              return;
            ScatterPieces(
                std::span(pieces_[std::size_t(g) % kPieceSets]).first(std::size_t(pieces_of(g))),
                w.data() + g * group_rows, band, back.data());
            advance(band_next[std::size_t(band)]);
            advance(scattered[std::size_t(g)]);
            continue;
          }
          if (slot >= groups || k >= pieces_of(slot))
            continue;
          const auto reused = Eigen::Index(kPieceSets);
          if (slot >= reused && !await(scattered[std::size_t(slot - reused)], bands))
            return;
          const Eigen::Index from = slot * group_rows + k * kRaysPerPiece;
          const Eigen::Index to = std::min(rows_, from + kRaysPerPiece);
          WalkRowsInto(*walker, from, to, pieces_[std::size_t(slot) % kPieceSets][std::size_t(k)],
                       x != nullptr ? x->data() : nullptr,
                       y != nullptr ? y->data() + from : nullptr);
          if (x != nullptr && *weigh)
            (*weigh)(from, to - from);
          advance(walked[std::size_t(slot)]);
        }
      } catch (...) {
        fail();
        throw;
      }
    });
  }

  // On one thread no step waits for another's entries: each ray is walked, summed, weighed and
  // scattered from the walker's own terms, every cell still taking its rows in order.
  void Serially(const Eigen::VectorXd* x, Eigen::VectorXd* y, const Finish* weigh,
                const Eigen::VectorXd& w, Eigen::VectorXd& back) const {
    const LentWalker walker(*this);
    double* into = back.data();
    for (Eigen::Index row = 0; row < rows_; ++row) {
      if (row % kRowsPerStep == 0)
        CheckCancel();
      const std::span<const CellChordEntry> terms = walker->Terms(rays_of_[std::size_t(row)]);
      if (x != nullptr) {
        double sum = 0;  // in double, in visiting order, as Forward sums
        for (const CellChordEntry& term : terms)
          sum += term.chord * (*x)[term.cell];
        (*y)[row] = 0.0 + sum;
        if (*weigh)
          (*weigh)(row, 1);
      }
      const double weight = w[row];
      for (const CellChordEntry& term : terms)
        into[term.cell] += term.chord * weight;
    }
  }

  // ScatterBand over consecutive pieces of kRaysPerPiece rows, weights[r] for their row r,
  // asking for each piece's runs in the band while the piece before is summed: a piece's
  // rows are too few to look ahead within.
  static void ScatterPieces(std::span<const RowBlock> pieces, const double* weights,
                            std::int32_t band, double* back) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i + 1 < pieces.size()) {
        const RowBlock& next = pieces[i + 1];
        for (std::size_t row = 0; row + 1 < next.starts.size(); ++row) {
          const int ahead = next.BandBegin(row, band);
          __builtin_prefetch(next.values.data() + ahead);
          __builtin_prefetch(next.columns.data() + ahead);
        }
      }
      const RowBlock& piece = pieces[i];
      const double* w = weights + std::ptrdiff_t(i) * kRaysPerPiece;
      const int* columns = piece.columns.data();
      const double* values = piece.values.data();
      for (std::size_t row = 0; row + 1 < piece.starts.size(); ++row) {
        const double weight = w[row];
        const int end = piece.BandEnd(row, band);
        for (int p = piece.BandBegin(row, band); p < end; ++p)
          back[columns[p]] += values[p] * weight;
      }
    }
  }

  // The rows [first_row, end_row) into block's own arrays; with x, sums[k] = the row's A x,
  // as Forward sums it. With room, the arrays are made to hold the most the rows can meet and
  // keep that room, so that a block walked again and again is written in place; else they
  // grow as needed and keep only what they fill.
  void WalkRowsInto(HalfOpenWalker& walker, Eigen::Index first_row, Eigen::Index end_row,
                    RowBlock& block, const double* x, double* sums, bool room = true) const {
    const auto count = std::size_t(end_row - first_row);
    block.ownStarts.resize(count + 1);
    block.ownStarts[0] = 0;
    const auto most = std::size_t(AngleEntriesBound(std::int32_t(count), cellCount_));
    if (room && block.ownColumns.size() < most) {
      block.ownColumns.resize(most);
      block.ownValues.resize(most);
    }
    const auto first = std::size_t(first_row);
    std::size_t used = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const std::span<const CellChordEntry> terms = walker.Terms(rays_of_[first + k]);
      if (used + terms.size() > block.ownColumns.size()) {
        const std::size_t size = std::max(used + terms.size(), 2 * block.ownColumns.size());
        block.ownColumns.resize(size);
        block.ownValues.resize(size);
      }
      int* columns = block.ownColumns.data() + used;
      double* values = block.ownValues.data() + used;
      for (std::size_t i = 0; i < terms.size(); ++i) {
        columns[i] = int(terms[i].cell);
        values[i] = terms[i].chord;
      }
      used += terms.size();
      block.ownStarts[k + 1] = int(used);
    }
    if (!room) {
      block.ownColumns.resize(used);
      block.ownValues.resize(used);
    }
    if (x != nullptr)
      RowSums(block, x, sums);
    Finished(*this, block);
  }

  // Each row's sum in double in its entries' order, four rows side by side so that their
  // chains of additions overlap.
  static void RowSums(const RowBlock& block, const double* x, double* sums) {
    const int* starts = block.ownStarts.data();
    const int* columns = block.ownColumns.data();
    const double* values = block.ownValues.data();
    const std::size_t count = block.ownStarts.size() - 1;
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
      const int a = starts[k], b = starts[k + 1], c = starts[k + 2], d = starts[k + 3];
      const int common = std::min({b - a, c - b, d - c, starts[k + 4] - d});
      double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
      for (int i = 0; i < common; ++i) {
        s0 += values[a + i] * x[columns[a + i]];
        s1 += values[b + i] * x[columns[b + i]];
        s2 += values[c + i] * x[columns[c + i]];
        s3 += values[d + i] * x[columns[d + i]];
      }
      double* row_sums[4] = {&s0, &s1, &s2, &s3};
      for (std::size_t j = 0; j < 4; ++j) {
        double& sum = *row_sums[j];
        for (int p = starts[k + j] + common; p < starts[k + j + 1]; ++p)
          sum += values[p] * x[columns[p]];
        sums[k + j] = 0.0 + sum;
      }
    }
    for (; k < count; ++k) {
      double sum = 0;
      for (int p = starts[k]; p < starts[k + 1]; ++p)
        sum += values[p] * x[columns[p]];
      sums[k] = 0.0 + sum;
    }
  }

  std::int32_t blockLength_;
  std::vector<Ray> rays_of_;
  mutable std::array<std::vector<RowBlock>, kPieceSets> pieces_;
  mutable std::mutex walkers_mutex_;
  mutable std::vector<std::unique_ptr<HalfOpenWalker>> walkers_;
};

// The strip model without the matrix: each product makes every angle's rows again.
class StripProjector final : public Projector {
 public:
  StripProjector(const BeamGeometry& geometry, int threads)
      : Projector(Eigen::Index(geometry.rayCount) * Eigen::Index(geometry.angles.size()),
                  Eigen::Index(geometry.cellCount) * geometry.cellCount, geometry.rayCount,
                  geometry.cellCount, threads),
        geometry_(geometry) {}

  void Forward(const Eigen::VectorXd& x, Eigen::VectorXd& y, const Finish& finish) const override {
    y.resize(rows_);
    Parallel(std::int64_t(geometry_.angles.size()), [&](std::int64_t a) {
      double* row = y.data() + Eigen::Index(a) * rays_;
      StripAngleProduct(geometry_, geometry_.angles[std::size_t(a)].degrees, x.data(), row,
                        cancel_);
      for (std::int32_t k = 0; k < rays_; ++k)
        row[k] = 0.0 + row[k];  // as the matrix's product adds each row's sum to a zero
    });
    if (finish)
      ForStretches(*this, rows_, kRowsPerStep,
                   [&](Eigen::Index first, Eigen::Index end) { finish(first, end - first); });
  }

  // A group of angles at a time, each cell taking its rows in order, as MatrixFreeProjector.
  void Back(const Eigen::VectorXd& y, Eigen::VectorXd& x, const Finish& finish) const override {
    x.setZero(cols_);
    const auto angles = std::int32_t(geometry_.angles.size());
    const std::int32_t per_group = std::int32_t(std::clamp<std::uint64_t>(
        (std::uint64_t{1} << 20) / std::max<std::uint64_t>(StripAngleEntriesBound(geometry_), 1), 1,
        1024));
    std::vector<RowBlock> blocks;
    for (std::int32_t first = 0; first < angles; first += per_group) {
      const std::int32_t count = std::min(per_group, angles - first);
      blocks.assign(std::size_t(count), RowBlock{});
      Parallel(count, [&](std::int64_t i) {
        blocks[std::size_t(i)] = AngleRows(first + std::int32_t(i));
      });
      Parallel(Bands(), [&](std::int64_t band) {
        for (std::int32_t i = 0; i < count; ++i) {
          const std::span<const double> weights(y.data() + Eigen::Index(first + i) * rays_,
                                                std::size_t(rays_));
          ScatterBand(blocks[std::size_t(i)], weights, std::int32_t(band), x.data(), nullptr);
        }
      });
    }
    if (finish)
      ForStretches(*this, cols_, kCellsPerStep,
                   [&](Eigen::Index first, Eigen::Index end) { finish(first, end - first); });
  }

  RowBlock AngleRows(std::int32_t angle) const override {
    StripRows rows;
    StripAngleRows(geometry_, geometry_.angles[std::size_t(angle)].degrees, rows, 0, cancel_);
    RowBlock block;
    block.ownStarts = std::move(rows.starts);
    block.ownColumns = std::move(rows.columns);
    block.ownValues = std::move(rows.values);
    Finished(*this, block);
    return block;
  }

 private:
  BeamGeometry geometry_;
};

}  // namespace

Projector::Projector(Eigen::Index rows, Eigen::Index cols, std::int32_t rays,
                     std::int32_t cell_count, int threads)
    : rows_(rows),
      cols_(cols),
      rays_(rays),
      cellCount_(cell_count),
      pool_(std::make_unique<StepPool>(threads)) {}

void Projector::ForwardBack(const Eigen::VectorXd& x, Eigen::VectorXd& y, const Finish& weigh,
                            const Eigen::VectorXd& w, Eigen::VectorXd& back,
                            const Finish& finish) const {
  Forward(x, y, weigh);
  Back(w, back, finish);
}

void Projector::CheckCancel() const {
  if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed))
    throw WorkCancelled();
}

void Projector::Parallel(std::int64_t count, const std::function<void(std::int64_t)>& step) const {
  CheckCancel();
  pool_->Run(count, [&](std::int64_t i) {
    CheckCancel();
    step(i);
  });
}

namespace {

std::int32_t RowsPerBand(std::int32_t cell_count) {
  return std::max(8, (cell_count + 63) / 64);
}

std::int32_t BandCount(std::int32_t cell_count) {
  return (cell_count + RowsPerBand(cell_count) - 1) / RowsPerBand(cell_count);
}

}  // namespace

std::int32_t Projector::Bands() const {
  return BandCount(cellCount_);
}

std::int32_t Projector::BandFirstRow(std::int32_t band) const {
  return std::min(cellCount_, band * RowsPerBand(cellCount_));
}

void ScatterBand(const RowBlock& block, std::span<const double> weights, std::int32_t band,
                 double* back, double* column_sums) {
  const std::size_t rows = block.starts.size() - 1;
  assert(weights.size() == rows);
  const int* columns = block.columns.data();
  const double* values = block.values.data();
  // A band's runs are short and scattered over the matrix: ask for the runs a few rows ahead
  // while this one is summed, or each waits for memory.
  constexpr std::size_t kAhead = 8;
  for (std::size_t row = 0; row < rows; ++row) {
    if (row + kAhead < rows) {
      const int ahead = block.BandBegin(row + kAhead, band);
      __builtin_prefetch(values + ahead);
      __builtin_prefetch(columns + ahead);
    }
    const double weight = weights[row];
    const int end = block.BandEnd(row, band);
    for (int p = block.BandBegin(row, band); p < end; ++p) {
      back[columns[p]] += values[p] * weight;
      if (column_sums != nullptr)
        column_sums[columns[p]] += values[p];
    }
  }
}

std::unique_ptr<Projector> MakeMatrixProjector(const SystemMatrix& a, const BeamGeometry& geometry,
                                               int threads, const std::atomic<bool>* cancel) {
  if (a.rows() != Eigen::Index(geometry.rayCount) * Eigen::Index(geometry.angles.size()) ||
      a.cols() != Eigen::Index(geometry.cellCount) * geometry.cellCount)
    throw std::invalid_argument("The matrix must have one row per ray and one column per cell");
  return std::make_unique<MatrixProjector>(a, geometry.rayCount, geometry.cellCount,
                                           ThreadCount(On(threads)), cancel);
}

std::unique_ptr<Projector> MakeMatrixProjector(const SystemMatrix& a, int threads) {
  const auto n = static_cast<std::int32_t>(std::lround(std::sqrt(double(a.cols()))));
  if (Eigen::Index(n) * n != a.cols() || a.rows() > INT32_MAX)
    throw std::invalid_argument("The matrix must have one column per cell of an N x N grid");
  return std::make_unique<MatrixProjector>(a, static_cast<std::int32_t>(a.rows()), n,
                                           ThreadCount(On(threads)), nullptr);
}

std::uint64_t MatrixFreeProjectorBytes(const BeamGeometry& geometry) {
  const std::uint64_t rays = std::uint64_t(geometry.rayCount) * geometry.angles.size();
  return rays * (sizeof(Ray) + 2 * sizeof(std::int32_t));
}

std::uint64_t MatrixProjectorBytes(const BeamGeometry& geometry, std::uint64_t entries) {
  const std::uint64_t rays = std::uint64_t(geometry.rayCount) * geometry.angles.size();
  const std::uint64_t cells = std::uint64_t(geometry.cellCount) * std::uint64_t(geometry.cellCount);
  const std::uint64_t band_starts =
      rays * (std::uint64_t(BandCount(geometry.cellCount)) + 1) * sizeof(int);
  // At most: the steps between a cell's rows take 16 bits unless a cell goes unmet for long.
  return entries * (sizeof(std::uint32_t) + sizeof(double)) + (cells + 1) * sizeof(std::size_t) +
         band_starts;
}

std::uint64_t IterationBytes(const BeamGeometry& geometry) {
  const std::uint64_t rays = std::uint64_t(geometry.rayCount) * geometry.angles.size();
  const std::uint64_t cells = std::uint64_t(geometry.cellCount) * std::uint64_t(geometry.cellCount);
  // Every set's pieces, each piece with room for the most its rays can meet and where each
  // row enters each band.
  const auto group_rows = std::uint64_t(GroupRows(geometry.cellCount, rays));
  const std::uint64_t group_entries =
      group_rows * (2 * std::uint64_t(std::max(geometry.cellCount, 1)) - 1);
  const std::uint64_t pieces =
      PieceSetsUsed(rays, group_rows) *
      (group_entries * (sizeof(double) + sizeof(int)) +
       group_rows * (std::uint64_t(BandCount(geometry.cellCount)) + 2) * sizeof(int));
  // SART's angle at a time, walked alone.
  const std::uint64_t angle_entries =
      AngleEntriesBound(geometry.rayCount, geometry.cellCount) * (sizeof(double) + sizeof(int));
  return rays * 4 * sizeof(double) + cells * 8 * sizeof(double) + std::max(pieces, angle_entries);
}

std::unique_ptr<Projector> MakeMatrixFreeProjector(const BeamGeometry& geometry, int threads) {
  if (geometry.detectorModel == DetectorModel::kStrip)
    return std::make_unique<StripProjector>(geometry, ThreadCount(On(threads)));
  return std::make_unique<MatrixFreeProjector>(geometry, ThreadCount(On(threads)));
}

}  // namespace pelimor

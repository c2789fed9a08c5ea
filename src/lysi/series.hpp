// Shared types and constants of a run: series matrices, time vectors, date labels.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace lysi {

// Stored where a mass field holds no number, and inside the total-mass filter where a point is
// rejected. Tested by exact equality.
inline constexpr double missingvalue = -9.999e14;

// The density of water in kg/m^3: a rate in kg per minute on 1 m^2 times 60000 divided by this
// gives mm of water per hour.
inline constexpr double kWaterDensity = 998.2;
// The same density in kg per litre: a mass difference in kg on 1 m^2 divided by this gives mm of
// water. Its own literal, because kWaterDensity / 1000 rounds to the next double and the balance
// files are compared byte for byte.
inline constexpr double kWaterDensityDivisor = 0.9982;
static_assert(kWaterDensityDivisor * 1000 - kWaterDensity < 1e-12 &&
              kWaterDensity - kWaterDensityDivisor * 1000 < 1e-12);
// Grid steps (one minute each) in one day.
inline constexpr int kDaySteps = 1440;
// 2011-01-01 00:00:00 in the tool's time scale: day 0 of the table day numbers.
inline constexpr std::int32_t kDayZero = 1293840000;
// Seconds added to every converted time stamp.
inline constexpr std::int32_t kTimeShift = 3600;

// Seconds in the tool's time scale, one entry per time step.
using TimeVector = std::vector<std::int32_t>;

// nlys rows x n columns of doubles in one contiguous block; element (i, r) is lysimeter i at step
// r. The contents are undefined until written: every user writes each cell before reading it.
class SeriesMatrix {
  public:
    SeriesMatrix() = default;
    SeriesMatrix(int nlys, std::int32_t n)
        : nlys_(nlys),
          n_(n),
          data_(new double[static_cast<std::size_t>(nlys) * static_cast<std::size_t>(n)]) {}
    SeriesMatrix(SeriesMatrix&&) noexcept = default;
    SeriesMatrix& operator=(SeriesMatrix&&) noexcept = default;
    SeriesMatrix(const SeriesMatrix&) = delete;
    SeriesMatrix& operator=(const SeriesMatrix&) = delete;

    int rows() const { return nlys_; }
    std::int32_t cols() const { return n_; }
    std::span<double> row(int i) {
        return {data_.get() + offset(i, 0), static_cast<std::size_t>(n_)};
    }
    std::span<const double> row(int i) const {
        return {data_.get() + offset(i, 0), static_cast<std::size_t>(n_)};
    }
    double& at(int i, std::int32_t r) { return data_[offset(i, r)]; }
    double at(int i, std::int32_t r) const { return data_[offset(i, r)]; }
    // An explicit copy, for the few places that need one.
    SeriesMatrix clone() const {
        SeriesMatrix c(nlys_, n_);
        std::copy(data_.get(), data_.get() + size(), c.data_.get());
        return c;
    }
    // Frees the storage; the matrix is empty afterwards.
    void release() {
        data_.reset();
        nlys_ = 0;
        n_ = 0;
    }

  private:
    std::size_t size() const {
        return static_cast<std::size_t>(nlys_) * static_cast<std::size_t>(n_);
    }
    std::size_t offset(int i, std::int32_t r) const {
        return static_cast<std::size_t>(i) * static_cast<std::size_t>(n_) +
               static_cast<std::size_t>(r);
    }

    int nlys_ = 0;
    std::int32_t n_ = 0;
    std::unique_ptr<double[]> data_;
};

// Read-only columns of nlys rows: row i is n values, rows stride values apart. A SeriesMatrix
// converts to the view of all its columns; a stage of the raw chain shows a block of columns.
class SeriesView {
  public:
    SeriesView() = default;
    SeriesView(const double* data, std::size_t stride, int nlys, std::int32_t n)
        : data_(data), stride_(stride), nlys_(nlys), n_(n) {}
    SeriesView(const SeriesMatrix& m)  // NOLINT: implicit, a matrix is a view of itself
        : data_(m.rows() > 0 ? m.row(0).data() : nullptr),
          stride_(static_cast<std::size_t>(m.cols())),
          nlys_(m.rows()),
          n_(m.cols()) {}

    int rows() const { return nlys_; }
    std::int32_t cols() const { return n_; }
    std::span<const double> row(int i) const {
        return {data_ + static_cast<std::size_t>(i) * stride_, static_cast<std::size_t>(n_)};
    }
    double at(int i, std::int32_t r) const {
        return data_[static_cast<std::size_t>(i) * stride_ + static_cast<std::size_t>(r)];
    }
    // Columns [from, to) of the view.
    SeriesView columns(std::int32_t from, std::int32_t to) const {
        return {data_ + from, stride_, nlys_, to - from};
    }

  private:
    const double* data_ = nullptr;
    std::size_t stride_ = 0;
    int nlys_ = 0;
    std::int32_t n_ = 0;
};

// Date label of one grid step, "YYYY/MM/DD_hh:mm:ss" and a terminating NUL.
using Label = std::array<char, 20>;
using Labels = std::vector<Label>;

}  // namespace lysi

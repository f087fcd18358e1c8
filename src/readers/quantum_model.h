#pragma once
// The adaptive frequency model of Quantum, shared by the decoder and the tests' encoder: both
// sides must update it the same way after every symbol.
#include <cstdint>
#include <utility>
#include <vector>

namespace readers {

/// Symbols kept in falling order of frequency, each with the cumulative frequency of itself and
/// those after it; one extra entry of frequency 0 closes the list.
class QuantumModel {
public:
    QuantumModel(int first, int count) : entries_(count), symbols_(std::size_t(count) + 1), cumulative_(std::size_t(count) + 1) {
        for (int i = 0; i <= count; ++i) {
            symbols_[std::size_t(i)] = std::uint16_t(first + i);
            cumulative_[std::size_t(i)] = std::uint16_t(count - i);
        }
    }
    int entries() const { return entries_; }
    std::uint16_t total() const { return cumulative_[0]; }
    std::uint16_t cumulative(int i) const { return cumulative_[std::size_t(i)]; }
    int symbol(int i) const { return symbols_[std::size_t(i)]; }

    /// Where `symbol` stands now; -1 when the model does not hold it.
    int indexOf(int symbol) const {
        for (int i = 0; i < entries_; ++i)
            if (symbols_[std::size_t(i)] == symbol) return i;
        return -1;
    }

    /// After coding the symbol at index `i - 1`: every entry before `i` gains.
    void bump(int i) {
        for (int k = 0; k < i; ++k) cumulative_[std::size_t(k)] = std::uint16_t(cumulative_[std::size_t(k)] + 8);
        if (cumulative_[0] > 3800) rescale();
    }

private:
    void rescale() {
        const auto n = std::size_t(entries_);
        if (--shiftsLeft_ != 0) {
            for (std::size_t i = n; i-- > 0;) {
                cumulative_[i] = std::uint16_t(cumulative_[i] >> 1);
                if (cumulative_[i] <= cumulative_[i + 1]) cumulative_[i] = std::uint16_t(cumulative_[i + 1] + 1);
            }
            return;
        }
        shiftsLeft_ = 50;
        // To halved frequencies, re-sorted (a selection sort, whose order the encoder shares),
        // and back to cumulative ones.
        for (std::size_t i = 0; i < n; ++i)
            cumulative_[i] = std::uint16_t((cumulative_[i] - cumulative_[i + 1] + 1) >> 1);
        for (std::size_t i = 0; i + 1 < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j)
                if (cumulative_[i] < cumulative_[j]) {
                    std::swap(cumulative_[i], cumulative_[j]);
                    std::swap(symbols_[i], symbols_[j]);
                }
        for (std::size_t i = n; i-- > 0;) cumulative_[i] = std::uint16_t(cumulative_[i] + cumulative_[i + 1]);
    }

    int entries_;
    int shiftsLeft_ = 4;
    std::vector<std::uint16_t> symbols_;
    std::vector<std::uint16_t> cumulative_;
};

} // namespace readers

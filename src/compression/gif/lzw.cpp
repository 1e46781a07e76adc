#include "compression/gif/lzw.hpp"

namespace compression::gif {

namespace {

constexpr int kMaxCode = 4095;

// Codes packed into bytes, and bytes into sub-blocks.
class BlockWriter {
 public:
  explicit BlockWriter(std::vector<std::uint8_t>& out) : out_(out) { start_block(); }

  void put(std::uint32_t code, int bits) {
    acc_ |= std::uint64_t{code} << held_;
    held_ += bits;
    while (held_ >= 8) {
      byte(static_cast<std::uint8_t>(acc_));
      acc_ >>= 8;
      held_ -= 8;
    }
  }

  void finish() {
    while (held_ > 0) {
      byte(static_cast<std::uint8_t>(acc_));
      acc_ >>= 8;
      held_ -= 8;
    }
    if (out_[length_at_] == 0) {
      out_.back() = 0;  // the empty block that was opened ends the data
    } else {
      out_.push_back(0);
    }
  }

 private:
  void start_block() {
    length_at_ = out_.size();
    out_.push_back(0);
  }
  void byte(std::uint8_t b) {
    if (out_[length_at_] == 255) start_block();
    out_.push_back(b);
    ++out_[length_at_];
  }

  std::vector<std::uint8_t>& out_;
  std::size_t length_at_ = 0;
  std::uint64_t acc_ = 0;
  int held_ = 0;
};

}  // namespace

LzwEncoder::LzwEncoder(int min_code_size)
    : min_code_size_(min_code_size), next_(std::size_t{kMaxCode + 1} << min_code_size, 0) {
  set_.reserve(kMaxCode + 1);
}

void LzwEncoder::encode(std::span<const std::uint8_t> indices, std::vector<std::uint8_t>& out) {
  const std::uint32_t clear = 1u << min_code_size_;
  const std::uint32_t end = clear + 1;
  std::uint32_t next_code = end + 1;
  int bits = min_code_size_ + 1;
  std::uint32_t limit = 1u << bits;  // the first code that no longer fits in `bits`
  for (const std::uint32_t at : set_) next_[at] = 0;
  set_.clear();

  out.reserve(out.size() + indices.size() / 2 + 16);
  BlockWriter w(out);
  // A code is written at the current width; the width then grows if the next code to assign
  // has reached the limit.
  auto emit = [&](std::uint32_t code) {
    w.put(code, bits);
    if (next_code >= limit && code <= kMaxCode) limit = 1u << ++bits;
  };

  emit(clear);
  // An index past the code size is cut to it, as giflib does.
  const std::uint32_t mask = clear - 1;
  std::uint32_t current = indices[0] & mask;
  for (std::size_t i = 1; i < indices.size(); ++i) {
    const std::uint32_t index = indices[i] & mask;
    const std::uint32_t key = (current << min_code_size_) | index;
    if (const std::uint16_t known = next_[key]; known != 0) {
      current = known;
      continue;
    }
    emit(current);
    current = index;
    if (next_code >= kMaxCode) {
      emit(clear);
      next_code = end + 1;
      bits = min_code_size_ + 1;
      limit = 1u << bits;
      for (const std::uint32_t at : set_) next_[at] = 0;
      set_.clear();
    } else {
      next_[key] = static_cast<std::uint16_t>(next_code++);
      set_.push_back(key);
    }
  }
  emit(current);
  emit(end);
  w.finish();
}

}  // namespace compression::gif

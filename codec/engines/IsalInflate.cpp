#include "codec/engines/IsalInflate.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace codec {

bool IsalEngineBuilt() {
  return true;
}

std::uint32_t IsalAdler32(std::uint32_t adler, std::span<const std::uint8_t> bytes) {
  return isal_adler32(adler, bytes.data(), bytes.size());
}

// inflate_state is large (two history windows among its buffers), hence on the heap. Its
// fields and code tables are cleared first, as isal_inflate_init() is not documented to set
// every field decoding reads. Its two staging buffers at the end (66 of its 85 KiB) are not:
// ISA-L writes history and output into them before reading them back, and keeps how full they
// are in fields that isal_inflate_init() zeroes; clearing them took longer than decoding a
// short stream. Were a byte ever read unwritten, the output would all but surely fail the
// checksum and zlib would restore the data, as for any result of ISA-L's that is not zlib's.
struct IsalInflater::State {
  inflate_state isal;
};

IsalInflater::IsalInflater() : state_(std::make_unique_for_overwrite<State>()) {
  Reset();
}

void IsalInflater::Reset(std::span<const std::uint8_t> history) {
  std::memset(&state_->isal, 0, offsetof(inflate_state, tmp_in_buffer));
  isal_inflate_init(&state_->isal);
  state_->isal.crc_flag = ISAL_DEFLATE;  // raw data: the header and Adler-32 are ours
  state_->isal.hist_bits = 0;            // the full 32 KiB window
  if (history.empty()) return;
  const std::span<const std::uint8_t> window =
      history.last(std::min<std::size_t>(history.size(), ISAL_DEF_HIST_SIZE));
  // Only a state that has decoded nothing refuses a dictionary, and this one is fresh.
  isal_inflate_set_dict(&state_->isal, const_cast<std::uint8_t*>(window.data()),
                        static_cast<std::uint32_t>(window.size()));
}

void IsalInflater::Prime(std::uint8_t bits, unsigned count) {
  // ISA-L reads its bit buffer before any byte of the input; a fresh state's is empty.
  state_->isal.read_in = bits & ((1u << count) - 1);
  state_->isal.read_in_length = static_cast<std::int32_t>(count);
}

IsalInflater::Filled IsalInflater::DecodeInto(std::span<const std::uint8_t> input,
                                              std::span<std::uint8_t> output,
                                              std::size_t& produced) {
  inflate_state& isal = state_->isal;
  isal.next_in = const_cast<std::uint8_t*>(input.data());
  isal.avail_in = static_cast<std::uint32_t>(input.size());
  isal.next_out = output.data();
  isal.avail_out = static_cast<std::uint32_t>(output.size());
  const int code = isal_inflate(&isal);
  produced = output.size() - isal.avail_out;
  if (code < 0) return Filled::kRefused;
  if (isal.block_state == ISAL_BLOCK_FINISH) return Filled::kEnd;
  if (isal.avail_out == 0) return Filled::kFull;
  // Room left and input left: it could not go on.
  return isal.avail_in == 0 ? Filled::kMore : Filled::kRefused;
}

IsalInflater::~IsalInflater() = default;

IsalInflater::Outcome IsalInflater::Decode(std::span<const std::uint8_t> input,
                                           std::span<std::uint8_t> buffer, OutputStream& output) {
  inflate_state& isal = state_->isal;
  isal.next_in = const_cast<std::uint8_t*>(input.data());
  isal.avail_in = static_cast<std::uint32_t>(input.size());
  for (;;) {
    const std::uint32_t before = isal.avail_in;
    isal.next_out = buffer.data();
    isal.avail_out = static_cast<std::uint32_t>(buffer.size());
    const int code = isal_inflate(&isal);
    const std::size_t produced = buffer.size() - isal.avail_out;
    if (produced > 0) output.Write(buffer.first(produced));
    if (code < 0) return Outcome::kRefused;
    if (isal.block_state == ISAL_BLOCK_FINISH) return Outcome::kEnd;
    // Room left in the output: it has decoded all it can from what it was given.
    if (isal.avail_out > 0) {
      if (isal.avail_in == 0) return Outcome::kMore;
      if (isal.avail_in == before && produced == 0) return Outcome::kRefused;
    }
  }
}

std::size_t IsalInflater::Unused() const {
  // ISA-L reads ahead into a bit buffer; whole bytes there are not part of the data.
  const inflate_state& isal = state_->isal;
  return isal.avail_in + static_cast<std::size_t>(isal.read_in_length / 8);
}

}  // namespace codec

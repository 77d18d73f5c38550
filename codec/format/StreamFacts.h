// What a file holds at a given offset, told from its bytes alone: the kind of data (a zlib
// stream, a gzip file, a ZIP archive, raw deflate data, nothing, or none of these), the zlib
// header's fields, where the stream ends and what follows it, and where it breaks. The one home
// of these facts: the command line's --info, the failures' explanations and the tools that look
// for streams inside other files all ask here, never read a header themselves.
//
// Every offset is one of the input as a whole (the file), not of the stream. The verdicts are
// zlib's own: the data is decoded by zlib's inflate, so a stream this says is intact restores,
// and one it says is damaged fails there, with the commands' texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "codec/Stream.h"
#include "codec/platform/FileServices.h"

namespace codec {

enum class StreamKind {
  kZlib,  // a zlib header (RFC 1950) whose check adds up, for deflate with a window zlib takes
  kGzip,  // starts 1F 8B
  kZip,   // a ZIP archive: starts "PK" 03 04 (a member), 05 06 (an empty archive) or 07 08
  kRawDeflate,  // no header, but deflate data (RFC 1951) that zlib decodes to its final block
  kEmpty,       // no bytes at the offset
  kUnknown,     // none of these
};

// "zlib", "gzip", "zip", "raw-deflate", "empty" or "unknown".
const char* StreamKindName(StreamKind kind);

// The compression level a zlib header's FLEVEL bits claim: 0 "fastest", 1 "fast", 2
// "default", 3 "max" (zlib writes 0 for levels 0-1 and its Huffman-only, RLE and fixed
// strategies, 1 for levels 2-5, 2 for 6, 3 for 7-9).
enum class LevelHint { kFastest, kFast, kDefault, kMax };
const char* LevelHintName(LevelHint hint);

// The two header bytes of a zlib stream and what they say.
struct ZlibHeaderFacts {
  std::array<std::uint8_t, 2> bytes{};
  int windowBits = 15;  // CINFO + 8; the window is 1 << windowBits bytes
  LevelHint levelHint = LevelHint::kDefault;
  // The preset dictionary's Adler-32 (the four bytes after the header) when FDICT is set; none
  // when the input ends before them.
  bool needsDictionary = false;
  std::optional<std::uint32_t> dictionary;

  std::int64_t WindowBytes() const { return std::int64_t{1} << windowBits; }
};

// Where and how a stream breaks.
struct StreamDamage {
  // The offset of the first byte zlib cannot take: fed the input one byte at a time, zlib
  // fails on this one. For a cut stream, the input's end.
  std::int64_t at = 0;
  // The bytes that the input before `at` restores to.
  std::int64_t restored = 0;
  bool cut = false;          // the input ends before the stream does
  bool badChecksum = false;  // the data decodes, but its stored checksum is not its own
  // With badChecksum, the check that is wrong: "Adler-32" (zlib), "CRC-32" or "ISIZE" (the
  // restored length a gzip member stores last).
  const char* check = "Adler-32";

  // The verdict the commands give: "unexpected end of data" when cut, else "data error".
  std::string Verdict() const;
};

struct StreamFacts {
  StreamKind kind = StreamKind::kUnknown;
  std::int64_t start = 0;  // the offset examined
  std::int64_t size = 0;   // the input's size, from its start (not from `start`)

  // kZlib only.
  std::optional<ZlibHeaderFacts> header;
  // zlib: the stored Adler-32 and whether it is that of the restored bytes; known once the
  // deflate data has decoded to its end and the four bytes after it are there.
  std::optional<std::uint32_t> adler32;
  std::optional<bool> adler32Ok;

  // zlib, gzip and raw deflate whose data decodes to its end (for zlib and gzip also with a
  // wrong checksum): the offset just past the stream (its checksum included, and for gzip
  // the first member's CRC-32 and ISIZE; a second member is trailing), its length from
  // `start`, the bytes it restores to, and the bytes of the input after it.
  std::optional<std::int64_t> end;
  std::optional<std::int64_t> compressed;
  std::optional<std::int64_t> restored;
  std::optional<std::int64_t> trailing;

  // zlib and gzip: set when the stream breaks or is cut (a wrong checksum included); then
  // Intact() is false. A zlib stream that needs a preset dictionary is not decoded: no damage,
  // no end.
  std::optional<StreamDamage> damage;

  // Whether the data at `start` is a stream that restores whole (zlib with its checksum right,
  // gzip, raw deflate).
  bool Intact() const { return end.has_value() && !damage.has_value(); }
};

// Examines the data from `offset` on. `input` stands at `offset` of an input of `size` bytes
// in all (offset <= size) and is read once, sequentially, up to the stream's end or the
// point where it breaks (for data of no kind, up to where raw deflate fails). Memory stays
// flat whatever the size: a few hundred KiB.
// Raises what `input` raises (EReadError), and EOutOfMemory when zlib cannot get its memory.
StreamFacts ExamineStream(InputStream& input, std::int64_t size, std::int64_t offset = 0);

// The same for bytes in memory.
StreamFacts ExamineStream(std::span<const std::uint8_t> bytes, std::int64_t offset = 0);

// The same for the file `name`, opened as a source (SourceFile). Raises EFOpenError when it
// cannot be opened, EReadError, EOutOfMemory.
StreamFacts ExamineFile(const FileName& name, std::int64_t offset = 0);

// A rewindable source over bytes the caller keeps alive while it is read.
class SpanInput final : public RewindableInput {
 public:
  explicit SpanInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t Read(std::span<std::uint8_t> into) override;
  void Rewind() override { position_ = 0; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace codec

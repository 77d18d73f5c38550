// The codec's operations: a whole file into a compressed file and back.
//
// A compressed file holds exactly one zlib stream (RFC 1950) and nothing else: the two-byte
// header (78 01, 78 9C or 78 DA by level), the deflate data of every byte of the source in
// order, and the Adler-32 of those bytes, most significant byte first. Its conventional name
// ends in ".zip", but it is not a ZIP archive.
#pragma once

#include <functional>

#include "codec/CompressionLevel.h"
#include "codec/ExactZlib.h"
#include "codec/ProgressObserver.h"
#include "codec/Stream.h"
#include "codec/format/ZlibScan.h"
#include "codec/platform/FileServices.h"

namespace codec {

// Sources of fewer bytes are compressed on one thread: such a file compresses in a few
// milliseconds on one core, and starting threads would cost more than they save.
inline constexpr std::int64_t kParallelThreshold = 1 << 20;

// Compresses the file `source` into the file `destination` at `level`. The destination is
// replaced only when the whole compressed file has been written; on any failure an existing
// destination keeps its old content and no other file is left behind.
// With an `observer`, reports the bytes of the source read so far and stops, raising
// ECancelled, soon after the observer asks: the parallel workers finish the piece they are
// on (a few milliseconds) and are joined. Without one it behaves the same, unobserved.
// Raises EFOpenError, EReadError, EFCreateError, EWriteError, EOutOfMemory,
// EZCompressionError or ECancelled.
void CompressFile(const FileName& source, const FileName& destination, TZCompressionLevel level,
                  ProgressObserver* observer = nullptr);

// Restores the compressed file `source` into the file `destination`, with the same promise
// about the destination as CompressFile. Bytes after the end of the zlib stream are ignored;
// returns how many there were.
// An `observer` hears the compressed bytes read so far and can stop it as for CompressFile.
// Raises EFOpenError, EReadError, EFCreateError, EWriteError, EOutOfMemory, ECancelled or
// EZDecompressionError ("data error" for input that is not an intact zlib stream,
// "unexpected end of data" for input cut short or empty, "need dictionary").
std::int64_t UncompressFile(const FileName& source, const FileName& destination,
                            ProgressObserver* observer = nullptr);

// Checks the compressed file `source` whole, as UncompressFile would restore it, and writes
// nothing: returns when UncompressFile would succeed, and otherwise raises what it would
// raise about the source, with the same texts (bytes after the stream are ignored likewise;
// a cut or empty file is "unexpected end of data", damaged data or a wrong Adler-32 "data
// error"), and returns how many bytes follow the stream. An `observer` hears the bytes read
// and can stop it as for UncompressFile.
// Raises EFOpenError, EReadError, EOutOfMemory, ECancelled or EZDecompressionError.
std::int64_t TestFile(const FileName& source, ProgressObserver* observer = nullptr);

// CompressFile with zlib's own deflate on one thread, set up as `settings` say, so that the
// compressed file is byte for byte what zlib's compress2() (or deflateInit2() and deflate())
// makes of the source with them; with the same promises and errors, EZCompressionError
// "stream error" for a setting zlib refuses. CompressFileExactlyTo writes to `destination` as
// CompressFileTo does.
void CompressFileExactly(const FileName& source, const FileName& destination,
                         const ExactZlibSettings& settings, ProgressObserver* observer = nullptr);
void CompressFileExactlyTo(const FileName& source, OutputStream& destination,
                           const ExactZlibSettings& settings, ProgressObserver* observer = nullptr);
// The same for a source read once to its end (a pipe), as CompressSequential.
void CompressSequentialExactly(InputStream& source, OutputStream& destination,
                               const ExactZlibSettings& settings);

// UncompressFile, UncompressFileTo and TestFile for the zlib stream that starts at byte
// `offset` of `source` (the file is read as if it began there; an offset past its end leaves
// nothing, "unexpected end of data"), with the same promises, errors and texts, and the
// bytes after the stream returned likewise.
std::int64_t UncompressFileAt(const FileName& source, std::int64_t offset,
                              const FileName& destination, ProgressObserver* observer = nullptr);
std::int64_t UncompressFileAtTo(const FileName& source, std::int64_t offset,
                                OutputStream& destination, ProgressObserver* observer = nullptr);
std::int64_t TestFileAt(const FileName& source, std::int64_t offset,
                        ProgressObserver* observer = nullptr);

// Finds every zlib stream inside the file `source` (ScanForZlibStreams, on every core, with
// `keepBroken` as there) and hands each to `found` in the order of their offsets; returns the
// file's size. `observer` hears the bytes scanned and can stop it (ECancelled).
// Raises EFOpenError, EReadError, EOutOfMemory, ECancelled, and what `found` raises.
std::int64_t ScanFile(const FileName& source, bool keepBroken,
                      const std::function<void(const ZlibStreamFacts&)>& found,
                      ProgressObserver* observer = nullptr);

// The size in bytes of the file `source` as the file system reports it now, for a progress
// over several files told before they are opened: 0 where it reports none (a missing file,
// which its command will then refuse, or a file of /proc). Follows symbolic links, as opening
// does. Raises nothing.
std::int64_t ReportedSize(const FileName& source) noexcept;

// CompressFile and UncompressFile with the result written to `destination` (standard
// output), which is written in order and never taken back. Same sources, observers, errors
// and texts; the errors of creating a destination file are replaced by what `destination`
// raises. On a failure `destination` may already hold part of the result. UncompressFileTo
// returns the bytes after the stream, as UncompressFile does.
void CompressFileTo(const FileName& source, OutputStream& destination, TZCompressionLevel level,
                    ProgressObserver* observer = nullptr);
std::int64_t UncompressFileTo(const FileName& source, OutputStream& destination,
                              ProgressObserver* observer = nullptr);

// For a source read once from start to end, whose size is not known beforehand (a pipe):
// CompressSequential writes everything `source` yields as one zlib stream at `level` (the
// same header bytes as CompressFile's), compressed as CompressFile compresses a large file,
// in pieces on every core (a source of one piece on this thread).
// UncompressSequential restores the zlib stream `source` starts with, decoded by zlib alone
// while a second thread takes the checksum and the writes, with the same outcome and texts
// as UncompressFile; bytes after the stream are ignored (the last read may have taken some
// of them). Either may have written part of the result to
// `destination` before it fails. Raise EOutOfMemory, EZCompressionError / EZDecompressionError, and
// what the streams raise.
void CompressSequential(InputStream& source, OutputStream& destination, TZCompressionLevel level);
void UncompressSequential(InputStream& source, OutputStream& destination);

// Decodes the zlib stream that starts at `source`'s position and writes the decoded bytes at
// `destination`'s position. Afterwards `source` stands just past the stream's end: bytes after
// it are left unread. Raises EZDecompressionError as UncompressFile does, or EOutOfMemory.
void UncompressStream(MemoryStream& source, MemoryStream& destination);

}  // namespace codec

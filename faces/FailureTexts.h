// The one place where a failure becomes the text a face shows: the window's error box, the
// command line's line on standard error, and the lines of the several files' box and the
// verbs' box all say a failure as FailureLine() gives it. The codec raises kinds with their
// facts (codec/Errors.h); the texts are here.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "codec/format/StreamFacts.h"

namespace faces {

// The text of `failure` (UTF-8), the same on every face, before the period:
// - EFOpenError: "Cannot open file \"<full path>\". <reason>", EFCreateError: "Cannot create
//   file \"<full path>\". <reason>", the reason being the system's text for its code
//   (codec::SystemErrorText), "Not a regular file" or "It is the source file itself";
// - EReadError "Stream read error", EWriteError "Stream write error", EOutOfMemory "Out of
//   memory", ECancelled kCancelledText;
// - EZCompressionError, EZDecompressionError: zlib's words for its code (codec::ZlibCodeText),
//   or "unexpected end of data";
// - any other exception: its what() (a name that has no bytes, from CodecFileName, ...).
std::string FailureText(const std::exception& failure);

// `text` with a period appended when it does not already end in one or in another character
// at or below "." (so "data error" reads "data error." while "File missing!" and "(none)" are
// left as they are): how a failure's text ends on every face.
std::string WithPeriod(const std::string& text);

// What every face shows for `failure` (UTF-8): FailureText() with its period (WithPeriod).
std::string FailureLine(const std::exception& failure);

// Where a stream breaks, in words: "damaged at byte N, after M bytes restored", "wrong
// Adler-32 at byte N, after M bytes restored" (for gzip "wrong CRC-32", "wrong ISIZE"), "cut
// short after M bytes restored".
std::string DamageText(const codec::StreamDamage& damage);

// What a restore that failed on a file met, in parentheses, for after the failure's text:
// "(a ZIP archive, not a zlib stream)", "(a gzip file, not a zlib stream)", "(no zlib header:
// raw deflate data)", "(no zlib header)", "(needs the preset dictionary 0x1a2b3c4d)",
// "(damaged at byte N, after M bytes restored)" and the other DamageText() words, "(empty
// file)". Empty for a stream that restores whole.
std::string WhatTheFileHolds(const codec::StreamFacts& facts);

// What the command line and the verbs' box say of `failure` (UTF-8): FailureLine(), then in
// parentheses what it leaves out. For a failed write, the system's reason: "Stream write
// error. (No space left on device)". For a restore or a test that failed on a file
// (EZDecompressionError), given `holds`, the facts of that file (codec::ExamineFile): what it
// holds instead of an intact zlib stream, as WhatTheFileHolds() says
// it: "data error. (a ZIP archive, not a zlib stream)", "unexpected end of data. (cut short
// after 5000 bytes restored)". Otherwise FailureLine() alone. The window's boxes keep
// FailureLine().
std::string ExplainedFailureLine(const std::exception& failure,
                                 const codec::StreamFacts* holds = nullptr);

// ExplainedFailureLine() of a restore or a test of the stream at `offset` of the file `source`
// that failed with `failure`: one that failed on its data (EZDecompressionError) with the
// facts of the file there, examined again now (codec::ExamineFile); the failure alone when the
// file cannot be read again (it went away), as for any other failure.
std::string ExplainedRestoreFailureLine(const std::exception& failure,
                                        const codec::FileName& source, std::int64_t offset = 0);

// The text of a cancel the user asked for, should a face ever show one.
inline constexpr const char* kCancelledText = "Cancelled by the user";

}  // namespace faces

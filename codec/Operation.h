// The three things the codec does to a file, for the callers that pick one at run time: a
// batch of files (RunFileBatch), and every face that runs one (the command line, the window's
// several names, the desktop's verbs).
#pragma once

namespace codec {

enum class Operation {
  kCompress,    // CompressFile: the source into a zlib stream
  kUncompress,  // UncompressFile: a zlib stream back into its bytes
  kTest,        // TestFile: a zlib stream checked whole (its data and Adler-32); writes nothing
};

}  // namespace codec

#include <fcntl.h>
#include <io.h>

#include "codec/ProcessStart.h"

namespace codec {

// The files themselves are Win32 handles, which never take a standard handle's place: only
// the C runtime's descriptors are numbered like POSIX ones, and only they are made sure of.
void PrepareProcess() noexcept {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::_get_osfhandle(descriptor) != -1) continue;
    const int opened = ::_open("NUL", descriptor == 0 ? _O_RDONLY : _O_WRONLY);
    if (opened < 0) continue;
    if (opened != descriptor) {
      ::_dup2(opened, descriptor);
      ::_close(opened);
    }
  }
}

}  // namespace codec

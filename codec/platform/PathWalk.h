// How the Linux file services reach a file by its name without letting the kernel resolve the
// name as a whole: every part is opened from the folder before it, one at a time, with
// O_NOFOLLOW, and a symbolic link met in any part is followed by the walk itself, under the
// kernel's rule for links in sticky, world-writable folders, whatever fs.protected_symlinks
// says. What is reached is held open, so that a folder of the path swapped for a link
// afterwards (by another user, in a shared folder) changes nothing. Internal to
// FileServicesLinux.cpp.
#pragma once

#include <string>
#include <utility>

#include "codec/platform/FileServices.h"

namespace codec {

// One open descriptor, closed with it.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  // Gives the descriptor up to the caller, who closes it.
  int Release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, and holds `fd` instead.
  void Reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// A name's last part and the open folder (O_PATH) that holds it. `name` is "." when the name
// ends in a slash or names a folder part only ("/", "a/.").
struct ReachedName {
  Descriptor folder;
  std::string name;

  // The same, with a descriptor of its own; the folder is invalid (-1) when the system has no
  // descriptor left.
  ReachedName Copy() const;
};

// Whether the kernel's rule for links in sticky, world-writable folders lets this user follow
// the link described by `link`, which lies in `folder`: there, only a link of the user's own
// (the effective user's) or of the folder's owner is followed, so that another user's planted
// link cannot send a read or a write elsewhere. Elsewhere every link is followed.
bool MayFollowLink(int folder, const struct stat& link);

// The kernel's own bound on the links one lookup follows.
constexpr int kLinksAtMost = 40;

// One walk from a name to a file, link by link, with the kernel's bound of 40 links in all.
class PathWalk {
 public:
  // Reaches the folder that holds the last part of `name`, from the current folder (or from
  // "/" for an absolute name): each folder part in turn, a link among them followed where
  // MayFollowLink allows (its text walked the same way from the folder it lies in), ".."
  // taken as the kernel takes it. False when it cannot: Error() tells why (ENOENT, ENOTDIR,
  // EACCES, ELOOP past 40 links, ENAMETOOLONG, ...), Refused() whether a link was refused.
  bool ReachFolderOf(const FileName& name, ReachedName& reached);
  // When `reached` names a symbolic link, follows that one link: `reached` becomes the last
  // part of the link's text, reached as above from the folder the link lies in. Does nothing
  // and returns true when it names no link (or nothing). False as ReachFolderOf, `reached`
  // then unchanged.
  bool FollowLink(ReachedName& reached);

  int Error() const { return error_; }
  bool Refused() const { return refused_; }

 private:
  bool Walk(Descriptor from, const std::string& path, ReachedName& reached);
  bool Enter(Descriptor& folder, const std::string& part);
  bool Fail(int error);

  int links_ = 0;
  int error_ = 0;
  bool refused_ = false;
};

}  // namespace codec

#include "tests/codec/CrashModel.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <stdexcept>

namespace testing_support {

const char* const kTracedCalls =
    "open,openat,creat,write,pwrite64,writev,pwritev,pwritev2,fsync,fdatasync,link,linkat,"
    "rename,renameat,renameat2,unlink,unlinkat,close,ftruncate,fallocate,copy_file_range,"
    "sendfile,splice,lseek,dup,dup2,dup3,fcntl,mmap,sync,syncfs";

namespace {

using Kind = FsOperation::Kind;

// One completed system call of the record.
struct Call {
  std::string name;
  std::vector<std::string> args;
  long long result = -1;
  std::string line;
};

[[noreturn]] void Unreadable(const std::string& why, const std::string& line) {
  throw std::runtime_error(why + ": " + line);
}

// The arguments between the outermost parentheses, split at the commas that separate them.
std::vector<std::string> SplitArguments(const std::string& text) {
  std::vector<std::string> args;
  std::string current;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      current += c;
      if (c == '\\' && i + 1 < text.size()) current += text[++i];
      if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if (c == ',' && depth == 0) {
      args.push_back(current);
      current.clear();
      while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
      continue;
    }
    current += c;
  }
  if (!current.empty()) args.push_back(current);
  return args;
}

// The completed calls of a record, the halves of a call that another thread interrupted
// ("<unfinished ...>", "<... write resumed>") joined again, in the order they completed (a
// close in the order it began).
std::vector<Call> ReadCalls(const std::string& trace) {
  static const std::string kCountedClose = "close: counted";
  std::vector<Call> calls;
  std::map<std::string, std::string> pending;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string pid = line.substr(0, space);
    std::string text = line.substr(space + 1);
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    if (text.starts_with("---") || text.starts_with("+++")) continue;
    static const std::string kUnfinished = " <unfinished ...>";
    if (text.ends_with(kUnfinished)) {
      pending[pid] = text.substr(0, text.size() - kUnfinished.size());
      // A close gives its number back as it begins, and another thread's open may take the
      // number before this close is seen to end: it counts where it began.
      if (text.starts_with("close(")) {
        Call close;
        close.name = "close";
        close.args = SplitArguments(pending[pid].substr(6));
        close.result = 0;
        close.line = line;
        calls.push_back(close);
        pending[pid] = kCountedClose;
      }
      continue;
    }
    if (text.starts_with("<... ")) {
      const auto resumed = text.find("resumed>");
      if (resumed == std::string::npos || !pending.contains(pid)) Unreadable("no start", line);
      const bool counted = pending[pid] == kCountedClose;
      text = pending[pid] + text.substr(resumed + 8);
      pending.erase(pid);
      if (counted) continue;
    }
    // strace pads the result to a column: "close(3)          = 0".
    const auto open = text.find('(');
    const auto result = text.rfind(" = ");
    const auto equals = result == std::string::npos ? result : text.find_last_not_of(' ', result);
    if (open == std::string::npos || equals == std::string::npos || equals < open ||
        text[equals] != ')') {
      if (text.find(" = ?") != std::string::npos) continue;  // a call the exit cut short
      Unreadable("not a call", line);
    }
    Call call;
    call.name = text.substr(0, open);
    call.args = SplitArguments(text.substr(open + 1, equals - open - 1));
    const std::string value = text.substr(result + 3);
    call.result = value.starts_with("0x") ? std::stoll(value, nullptr, 16)
                                          : std::stoll(value.substr(0, value.find(' ')));
    call.line = line;
    calls.push_back(call);
  }
  return calls;
}

std::string Unquoted(const std::string& arg) {
  if (arg.size() < 2 || arg.front() != '"' || arg.back() != '"') return arg;
  return arg.substr(1, arg.size() - 2);
}

bool HasFlag(const std::string& flags, const std::string& flag) {
  std::istringstream parts(flags);
  for (std::string part; std::getline(parts, part, '|');) {
    if (part == flag) return true;
  }
  return false;
}

bool IsNameChange(const FsOperation& op) {
  return (op.kind == Kind::kCreate && !op.name.empty()) || op.kind == Kind::kLink ||
         op.kind == Kind::kRename || op.kind == Kind::kUnlink;
}

void ApplyNameChange(const FsOperation& op, std::map<std::string, int>& names) {
  switch (op.kind) {
    case Kind::kCreate:
    case Kind::kLink:
      names[op.name] = op.file;
      break;
    case Kind::kRename: {
      const int file = names.at(op.from);
      names.erase(op.from);
      names[op.name] = file;
      break;
    }
    case Kind::kUnlink:
      names.erase(op.name);
      break;
    default:
      break;
  }
}

FsOperation Op(Kind kind, int file, std::string name = {}, std::int64_t offset = 0,
               std::int64_t length = 0) {
  FsOperation op;
  op.kind = kind;
  op.file = file;
  op.name = std::move(name);
  op.offset = offset;
  op.length = length;
  return op;
}

// How much of a write or size change not yet flushed a crash state keeps.
enum Part : int {
  kAbsent = 0,  // none of it, not even the size it gave the file
  kHole = 1,    // the size it gave the file, its bytes lost (zeros, or what was there)
  kHalf = 2,    // its first half
  kWhole = 3,
};

}  // namespace

const Bytes* CrashState::ContentOf(const std::string& name) const {
  const auto found = names.find(name);
  if (found == names.end()) return nullptr;
  const auto content = contents.find(found->second);
  return content == contents.end() ? nullptr : &content->second;
}

RecordedRun::RecordedRun(const std::string& trace, const std::vector<std::string>& folders,
                         std::map<std::string, Bytes> before, Bytes written)
    : RecordedRun(trace, folders, std::move(before), std::map<std::string, Bytes>{}) {
  everyWritten_ = std::move(written);
  written_.clear();
}

RecordedRun::RecordedRun(const std::string& trace, const std::vector<std::string>& folders,
                         std::map<std::string, Bytes> before, std::map<std::string, Bytes> written)
    : everyWritten_() {
  const bool byName = !written.empty();
  for (auto& [name, content] : before) {
    const int file = static_cast<int>(namesBefore_.size());
    namesBefore_[name] = file;
    contentsBefore_[file] = std::move(content);
  }
  int nextFile = static_cast<int>(namesBefore_.size());
  std::map<std::string, int> live = namesBefore_;
  struct Handle {
    int file = -1;  // -1: a watched folder
    std::int64_t position = 0;
    std::string path;  // what was opened, for names given relative to it (openat and kin)
  };
  std::map<long long, Handle> handles;
  const auto watched = [&](const std::string& path) {
    return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
      return path == folder || path.starts_with(folder + "/");
    });
  };
  const auto handleOf = [&](const std::string& fd) -> Handle* {
    const auto found = handles.find(std::stoll(fd));
    return found == handles.end() ? nullptr : &found->second;
  };
  // What every descriptor open (watched or not) was opened as: the program reaches a folder
  // one part at a time, each opened relative to the one before.
  std::map<long long, std::string> opened;
  // A name as the call gives it: relative to the folder open as `base`, or to the current
  // folder (AT_FDCWD), or absolute.
  const auto resolve = [&](const std::string& base, const std::string& quoted) {
    const std::string path = Unquoted(quoted);
    if (path.starts_with("/") || base == "AT_FDCWD") return path;
    const auto folder = opened.find(std::stoll(base));
    if (folder == opened.end()) return path;
    if (path == "." || path.empty()) return folder->second;
    if (path == "..") {
      const std::size_t slash = folder->second.find_last_of('/');
      return slash == 0 || slash == std::string::npos ? std::string("/")
                                                      : folder->second.substr(0, slash);
    }
    return folder->second.ends_with("/") ? folder->second + path : folder->second + "/" + path;
  };
  const auto add = [&](FsOperation op, const Call& call) {
    op.line = call.line;
    if (IsNameChange(op)) ApplyNameChange(op, live);
    operations_.push_back(op);
  };

  for (const Call& call : ReadCalls(trace)) {
    const std::string& name = call.name;
    const auto& args = call.args;
    if (call.result < 0) continue;  // failed calls change nothing
    if (name == "open" || name == "openat" || name == "creat") {
      const std::size_t at = name == "openat" ? 1 : 0;
      const std::string path = resolve(name == "openat" ? args.at(0) : "AT_FDCWD", args.at(at));
      const std::string flags = name == "creat" ? "O_CREAT|O_TRUNC" : args.at(at + 1);
      opened[call.result] = path;
      if (!watched(path)) continue;
      if (!path.starts_with("/")) Unreadable("a relative name", call.line);
      Handle handle;
      handle.path = path;
      if (HasFlag(flags, "O_TMPFILE")) {
        handle.file = nextFile++;
        add(Op(Kind::kCreate, handle.file), call);
      } else if (live.contains(path)) {
        handle.file = live[path];
        if (HasFlag(flags, "O_TRUNC")) {
          add(Op(Kind::kTruncate, handle.file, {}, 0, 0), call);
        }
      } else if (HasFlag(flags, "O_CREAT")) {
        handle.file = nextFile++;
        add(Op(Kind::kCreate, handle.file, path), call);
      }  // else a folder: file stays -1
      handles[call.result] = handle;
    } else if (name == "close") {
      handles.erase(std::stoll(args.at(0)));
      opened.erase(std::stoll(args.at(0)));
    } else if (name == "dup" || name == "dup2" || name == "dup3" ||
               (name == "fcntl" && args.at(1).starts_with("F_DUPFD"))) {
      if (Handle* handle = handleOf(args.at(0))) handles[call.result] = *handle;
      const auto path = opened.find(std::stoll(args.at(0)));
      if (path != opened.end()) opened[call.result] = path->second;
    } else if (name == "fcntl") {
      // Flags and locks: nothing a crash keeps.
    } else if (name == "lseek") {
      if (Handle* handle = handleOf(args.at(0))) handle->position = call.result;
    } else if (name == "write" || name == "pwrite64") {
      Handle* handle = handleOf(args.at(0));
      if (handle == nullptr) continue;
      const std::int64_t offset = name == "write" ? handle->position : std::stoll(args.at(3));
      if (name == "write") handle->position += call.result;
      add(Op(Kind::kWrite, handle->file, {}, offset, call.result), call);
    } else if (name == "ftruncate") {
      if (Handle* handle = handleOf(args.at(0))) {
        add(Op(Kind::kTruncate, handle->file, {}, 0, std::stoll(args.at(1))), call);
      }
    } else if (name == "fsync" || name == "fdatasync") {
      Handle* handle = handleOf(args.at(0));
      if (handle == nullptr) continue;
      add(Op(handle->file < 0 ? Kind::kFlushFolder : Kind::kFlush, handle->file), call);
    } else if (name == "link" || name == "linkat") {
      const std::string from = Unquoted(args.at(name == "link" ? 0 : 1));
      const std::string to =
          name == "link" ? Unquoted(args.at(1)) : resolve(args.at(2), args.at(3));
      if (!watched(to)) continue;
      int file = -1;
      if (from.empty()) {
        file = handleOf(args.at(0))->file;
      } else if (from.starts_with("/proc/self/fd/")) {
        file = handleOf(from.substr(14))->file;
      } else {
        file = live.at(name == "link" ? from : resolve(args.at(0), args.at(1)));
      }
      add(Op(Kind::kLink, file, to), call);
    } else if (name == "rename" || name == "renameat" || name == "renameat2") {
      const std::string from =
          name == "rename" ? Unquoted(args.at(0)) : resolve(args.at(0), args.at(1));
      const std::string to =
          name == "rename" ? Unquoted(args.at(1)) : resolve(args.at(2), args.at(3));
      if (watched(to) || watched(from)) {
        FsOperation rename = Op(Kind::kRename, -1, to);
        rename.from = from;
        add(rename, call);
      }
    } else if (name == "unlink" || name == "unlinkat") {
      const std::string path =
          name == "unlink" ? Unquoted(args.at(0)) : resolve(args.at(0), args.at(1));
      if (watched(path) && live.contains(path)) add(Op(Kind::kUnlink, -1, path), call);
    } else if (name == "fallocate") {
      Handle* handle = handleOf(args.at(0));
      if (handle != nullptr && !HasFlag(args.at(1), "FALLOC_FL_KEEP_SIZE")) {
        Unreadable("an allocation that changes the size", call.line);
      }
    } else if (name == "sync" || name == "syncfs") {
      add(Op(Kind::kFlushAll, -1), call);
    } else if (name == "mmap") {
      if (args.size() > 4 && args.at(4) != "-1" && handleOf(args.at(4)) != nullptr) {
        Unreadable("a mapped file", call.line);
      }
    } else {
      // writev, pwritev, copy_file_range, sendfile, splice: not modelled.
      for (const std::string& arg : args) {
        if (!arg.empty() && std::isdigit(static_cast<unsigned char>(arg[0])) &&
            arg.find_first_not_of("0123456789") == std::string::npos && handleOf(arg) != nullptr) {
          Unreadable("an operation the model does not know", call.line);
        }
      }
    }
  }
  if (!byName) return;
  // Each file's new content, by the name it has once the run is over.
  for (const auto& [path, file] : live) {
    const auto found = written.find(path);
    if (found != written.end()) written_[file] = found->second;
  }
  for (const FsOperation& op : operations_) {
    if (op.kind == Kind::kWrite && !written_.contains(op.file)) {
      Unreadable("a write to a file whose new content is not known", op.line);
    }
  }
}

RecordedRun RecordedRun::WithoutFileFlushes() const {
  RecordedRun run = *this;
  std::erase_if(run.operations_, [](const FsOperation& op) { return op.kind == Kind::kFlush; });
  for (FsOperation& op : run.operations_) {
    if (op.kind == Kind::kFlushAll) op.kind = Kind::kFlushFolder;
  }
  return run;
}

Bytes RecordedRun::ContentAfter(int file, std::size_t crashPoint,
                                const std::map<std::size_t, int>& keptPart) const {
  const auto before = contentsBefore_.find(file);
  Bytes content = before == contentsBefore_.end() ? Bytes{} : before->second;
  for (std::size_t i = 0; i < crashPoint; ++i) {
    const FsOperation& op = operations_[i];
    if (op.file != file) continue;
    const auto loose = keptPart.find(i);
    const int part = loose == keptPart.end() ? kWhole : loose->second;
    if (op.kind == Kind::kTruncate && part != kAbsent) {
      content.resize(static_cast<std::size_t>(op.length));
    }
    if (op.kind != Kind::kWrite || part == kAbsent) continue;
    const auto byFile = written_.find(file);
    const Bytes& written = byFile == written_.end() ? everyWritten_ : byFile->second;
    const auto end = static_cast<std::size_t>(op.offset + op.length);
    if (end > written.size()) throw std::runtime_error("a write past the new content: " + op.line);
    if (content.size() < end) content.resize(end);
    const std::int64_t kept = part == kWhole ? op.length : part == kHalf ? op.length / 2 : 0;
    std::copy_n(written.begin() + op.offset, kept, content.begin() + op.offset);
  }
  return content;
}

void RecordedRun::ForEachCrashState(const std::vector<std::string>& watched,
                                    const std::function<void(const CrashState&)>& visit) const {
  for (std::size_t crashPoint = 0; crashPoint <= operations_.size(); ++crashPoint) {
    std::vector<std::size_t> nameChanges;
    std::size_t sure = 0;
    for (std::size_t i = 0; i < crashPoint; ++i) {
      if (IsNameChange(operations_[i])) nameChanges.push_back(i);
      const Kind kind = operations_[i].kind;
      if (kind == Kind::kFlushFolder || kind == Kind::kFlushAll) sure = nameChanges.size();
    }
    for (std::size_t keptNames = sure; keptNames <= nameChanges.size(); ++keptNames) {
      std::map<std::string, int> names = namesBefore_;
      for (std::size_t n = 0; n < keptNames; ++n) {
        ApplyNameChange(operations_[nameChanges[n]], names);
      }
      std::set<int> files;
      for (const std::string& name : watched) {
        if (names.contains(name)) files.insert(names.at(name));
      }
      // The writes and size changes to those files that no flush has made safe yet.
      std::vector<std::size_t> loose;
      for (const int file : files) {
        std::size_t flushed = 0;
        for (std::size_t i = 0; i < crashPoint; ++i) {
          const Kind kind = operations_[i].kind;
          if ((operations_[i].file == file && kind == Kind::kFlush) || kind == Kind::kFlushAll) {
            flushed = i + 1;
          }
        }
        for (std::size_t i = flushed; i < crashPoint; ++i) {
          const Kind kind = operations_[i].kind;
          if (operations_[i].file == file && (kind == Kind::kWrite || kind == Kind::kTruncate)) {
            loose.push_back(i);
          }
        }
      }
      std::sort(loose.begin(), loose.end());

      std::set<std::vector<int>> seen;
      const auto emit = [&](const std::vector<int>& parts) {
        if (!seen.insert(parts).second) return;
        CrashState state;
        state.crashPoint = crashPoint;
        state.names = names;
        std::map<std::size_t, int> keptPart;
        std::string lost;
        for (std::size_t j = 0; j < loose.size(); ++j) {
          keptPart[loose[j]] = parts[j];
          if (parts[j] != kWhole) {
            lost += " #" + std::to_string(loose[j]) + (parts[j] == kHalf ? "(half)" : "");
          }
        }
        for (const int file : files)
          state.contents[file] = ContentAfter(file, crashPoint, keptPart);
        state.story = "crash after " + std::to_string(crashPoint) + " operations (last: " +
                      (crashPoint == 0 ? "none" : operations_[crashPoint - 1].line) + "), " +
                      std::to_string(keptNames) + " of " + std::to_string(nameChanges.size()) +
                      " name changes kept, data lost:" + (lost.empty() ? " none" : lost);
        visit(state);
      };
      const std::size_t count = loose.size();
      emit(std::vector<int>(count, kWhole));
      emit(std::vector<int>(count, kAbsent));
      for (std::size_t j = 0; j < count; ++j) {
        std::vector<int> parts(count, kWhole);
        parts[j] = kHole;  // one lost, those after it kept: out of order
        emit(parts);
        parts[j] = kHalf;
        emit(parts);
        std::fill(parts.begin() + static_cast<std::ptrdiff_t>(j), parts.end(), kAbsent);
        emit(parts);  // kept in order up to j
      }
    }
  }
}

}  // namespace testing_support

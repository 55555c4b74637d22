// A file system for tests only, never installed: a FUSE file system held in
// memory that keeps, beside what its users see, only what they made durable,
// and can lose the rest at a "power cut":
//
// - a file's bytes and attributes last when the file is synced (fsync or
//   fdatasync), as they stood then;
// - a directory's entries (a new name, a link, a removal, a rename on either
//   side) last when the directory itself is synced, as they stood then;
// - a new file or directory lasts only through an entry that lasted, with
//   nothing in it that was not synced.
//
// That is stricter than a journalling file system, which commits the change
// time that a rename or a link gives a file together with the directory's
// entries: here that change time lasts only once the file itself is synced.
//
//   cut-fs IMAGE MOUNTPOINT [--cut-after=N] [--count=FILE] [--trace=FILE] [FUSE options...]
//
// IMAGE holds the file system between mounts (an empty root directory when
// it does not exist). A clean unmount writes all that the users see to it,
// as a shutdown syncs everything. With --cut-after=N the power fails just
// after the Nth operation that changes anything or syncs (a write, a new
// entry, a removal, a rename, a change of attributes, a sync): IMAGE gets
// what was durable then, and every later operation fails with EIO, as on a
// disk that is gone. --count=FILE writes the number of such operations at
// the unmount, --trace=FILE adds a line for each (its number, what it did, its path) to FILE. Inode numbers and all three times are kept in IMAGE, as a
// disk keeps them across a reboot.
#define FUSE_USE_VERSION 31

#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct State {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  timespec atime{}, mtime{}, ctime{};
  std::string data;                              // a file's bytes, a link's target
  std::map<std::string, std::uint64_t> entries;  // a directory's
};

struct Node {
  State live;
  State durable;
};

struct CutFs {
  std::string image;
  std::string countFile;
  std::string traceFile;   // each operation counted, one line each
  long long cutAfter = 0;  // 0: no cut
  long long operations = 0;
  bool dead = false;
  std::uint64_t nextIno = 2;
  std::map<std::uint64_t, Node> nodes;
};

CutFs& fsState() { return *static_cast<CutFs*>(fuse_get_context()->private_data); }

timespec now() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

// The image: the nodes reachable from the root through the entries of `durable` (or the live ones).
void save(const CutFs& fs, bool durable) {
  std::ostringstream out;
  std::set<std::uint64_t> seen;
  std::vector<std::uint64_t> todo{1};
  out << fs.nextIno << "\n";
  while (!todo.empty()) {
    const std::uint64_t ino = todo.back();
    todo.pop_back();
    if (!seen.insert(ino).second) continue;
    const auto found = fs.nodes.find(ino);
    if (found == fs.nodes.end()) continue;
    const State& s = durable ? found->second.durable : found->second.live;
    out << ino << " " << s.mode << " " << s.uid << " " << s.gid << " " << s.atime.tv_sec << " " << s.atime.tv_nsec
        << " " << s.mtime.tv_sec << " " << s.mtime.tv_nsec << " " << s.ctime.tv_sec << " " << s.ctime.tv_nsec << " "
        << s.data.size() << " " << s.entries.size() << "\n";
    out.write(s.data.data(), static_cast<std::streamsize>(s.data.size()));
    for (const auto& [name, child] : s.entries) {
      out << name.size() << " " << name << " " << child << "\n";
      todo.push_back(child);
    }
  }
  const std::string temporary = fs.image + ".new";
  std::ofstream(temporary, std::ios::binary | std::ios::trunc) << out.str();
  std::rename(temporary.c_str(), fs.image.c_str());
}

void load(CutFs& fs) {
  std::ifstream in(fs.image, std::ios::binary);
  if (!in) {
    Node root;
    root.live.mode = S_IFDIR | 0755;
    root.live.atime = root.live.mtime = root.live.ctime = now();
    root.durable = root.live;
    fs.nodes[1] = root;
    return;
  }
  in >> fs.nextIno;
  std::uint64_t ino = 0;
  while (in >> ino) {
    State s;
    std::size_t size = 0, entries = 0;
    in >> s.mode >> s.uid >> s.gid >> s.atime.tv_sec >> s.atime.tv_nsec >> s.mtime.tv_sec >> s.mtime.tv_nsec >>
        s.ctime.tv_sec >> s.ctime.tv_nsec >> size >> entries;
    in.get();
    s.data.resize(size);
    in.read(s.data.data(), static_cast<std::streamsize>(size));
    for (std::size_t i = 0; i < entries; ++i) {
      std::size_t length = 0;
      std::uint64_t child = 0;
      in >> length;
      in.get();
      std::string name(length, '\0');
      in.read(name.data(), static_cast<std::streamsize>(length));
      in >> child;
      s.entries[name] = child;
    }
    fs.nodes[ino] = Node{s, s};
  }
}

// The number of entries that name `ino` (and, for a directory, its own "." and its subdirectories' "..").
nlink_t linksOf(const CutFs& fs, std::uint64_t ino) {
  nlink_t links = 0;
  for (const auto& [other, node] : fs.nodes) {
    for (const auto& [name, child] : node.live.entries) {
      if (child == ino) ++links;
    }
  }
  const State& s = fs.nodes.at(ino).live;
  if (S_ISDIR(s.mode)) {
    links += ino == 1 ? 2 : 1;
    for (const auto& [name, child] : s.entries) {
      const auto found = fs.nodes.find(child);
      if (found != fs.nodes.end() && S_ISDIR(found->second.live.mode)) ++links;
    }
  }
  return links;
}

// The node at `path`; 0 when none.
std::uint64_t lookup(const char* path) {
  CutFs& fs = fsState();
  std::uint64_t ino = 1;
  std::string rest = path;
  std::size_t at = 1;
  while (at < rest.size()) {
    std::size_t end = rest.find('/', at);
    if (end == std::string::npos) end = rest.size();
    const std::string part = rest.substr(at, end - at);
    at = end + 1;
    if (part.empty()) continue;
    const State& s = fs.nodes.at(ino).live;
    const auto found = s.entries.find(part);
    if (!S_ISDIR(s.mode) || found == s.entries.end()) return 0;
    ino = found->second;
  }
  return ino;
}

// The directory of `path` and its last part.
std::uint64_t parentOf(const char* path, std::string* name) {
  std::string whole = path;
  const std::size_t slash = whole.rfind('/');
  *name = whole.substr(slash + 1);
  const std::string parent = slash == 0 ? "/" : whole.substr(0, slash);
  return lookup(parent.c_str());
}

// An operation that changes or syncs: refused once the power is gone; the
// cut made just after the one it falls after.
struct Change {
  explicit Change(const char* operation, const char* entry = nullptr)
      : refused(fsState().dead), what(operation), path(entry) {}
  ~Change() {
    CutFs& fs = fsState();
    if (refused) return;
    ++fs.operations;
    if (!fs.traceFile.empty()) {
      std::ofstream(fs.traceFile, std::ios::app)
          << fs.operations << " " << what << " " << (path != nullptr ? path : "(open file)") << "\n";
    }
    if (fs.cutAfter > 0 && fs.operations == fs.cutAfter) {
      save(fs, true);
      fs.dead = true;
    }
  }
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;
  bool refused;
  const char* what;
  const char* path;
};

State& live(std::uint64_t ino) { return fsState().nodes.at(ino).live; }

void changed(State& s) { s.ctime = now(); }
void modified(State& s) { s.mtime = s.ctime = now(); }

std::uint64_t inoOf(const char* path, fuse_file_info* fi) {
  if (fi != nullptr && fi->fh != 0) return fi->fh;
  return path == nullptr ? 0 : lookup(path);
}

int getattrOf(const char* path, struct stat* st, fuse_file_info* fi) {
  if (fsState().dead) return -EIO;
  const std::uint64_t ino = inoOf(path, fi);
  if (ino == 0) return -ENOENT;
  const State& s = live(ino);
  *st = {};
  st->st_ino = ino;
  st->st_mode = s.mode;
  st->st_nlink = linksOf(fsState(), ino);
  st->st_uid = s.uid;
  st->st_gid = s.gid;
  st->st_size = static_cast<off_t>(s.data.size());
  st->st_blksize = 4096;
  st->st_blocks = static_cast<blkcnt_t>((s.data.size() + 511) / 512);
  st->st_atim = s.atime;
  st->st_mtim = s.mtime;
  st->st_ctim = s.ctime;
  return 0;
}

int readdirOf(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags) {
  if (fsState().dead) return -EIO;
  const std::uint64_t ino = inoOf(path, fi);
  if (ino == 0) return -ENOENT;
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  for (const auto& [name, child] : live(ino).entries) {
    fill(buffer, name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  return 0;
}

int opendirOf(const char* path, fuse_file_info* fi) {
  if (fsState().dead) return -EIO;
  fi->fh = lookup(path);
  return fi->fh == 0 ? -ENOENT : 0;
}

int openOf(const char* path, fuse_file_info* fi) {
  if (fsState().dead) return -EIO;
  fi->fh = lookup(path);
  return fi->fh == 0 ? -ENOENT : 0;
}

std::uint64_t makeNode(const char* path, mode_t mode, int* error) {
  CutFs& fs = fsState();
  std::string name;
  const std::uint64_t parent = parentOf(path, &name);
  if (parent == 0) {
    *error = -ENOENT;
    return 0;
  }
  State& dir = live(parent);
  if (dir.entries.count(name) != 0) {
    *error = -EEXIST;
    return 0;
  }
  const fuse_context* context = fuse_get_context();
  Node node;
  node.live.mode = mode;
  node.live.uid = context->uid;
  node.live.gid = context->gid;
  node.live.atime = node.live.mtime = node.live.ctime = now();
  node.durable = node.live;
  const std::uint64_t ino = fs.nextIno++;
  fs.nodes[ino] = node;
  dir.entries[name] = ino;
  modified(dir);
  *error = 0;
  return ino;
}

int createOf(const char* path, mode_t mode, fuse_file_info* fi) {
  const Change change("create", path);
  if (change.refused) return -EIO;
  int error = 0;
  fi->fh = makeNode(path, S_IFREG | (mode & 07777), &error);
  return error;
}

int mkdirOf(const char* path, mode_t mode) {
  const Change change("mkdir", path);
  if (change.refused) return -EIO;
  int error = 0;
  makeNode(path, S_IFDIR | (mode & 07777), &error);
  return error;
}

int symlinkOf(const char* target, const char* path) {
  const Change change("symlink", path);
  if (change.refused) return -EIO;
  int error = 0;
  const std::uint64_t ino = makeNode(path, S_IFLNK | 0777, &error);
  if (ino != 0) live(ino).data = target;
  return error;
}

int readlinkOf(const char* path, char* buffer, size_t size) {
  if (fsState().dead) return -EIO;
  const std::uint64_t ino = lookup(path);
  if (ino == 0) return -ENOENT;
  const std::string& target = live(ino).data;
  std::snprintf(buffer, size, "%s", target.c_str());
  return 0;
}

int readOf(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  if (fsState().dead) return -EIO;
  const std::string& data = live(inoOf(path, fi)).data;
  if (static_cast<std::size_t>(offset) >= data.size()) return 0;
  const std::size_t got = std::min(size, data.size() - static_cast<std::size_t>(offset));
  std::memcpy(buffer, data.data() + offset, got);
  return static_cast<int>(got);
}

int writeOf(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  const Change change("write", path);
  if (change.refused) return -EIO;
  State& s = live(inoOf(path, fi));
  if (s.data.size() < static_cast<std::size_t>(offset) + size) s.data.resize(static_cast<std::size_t>(offset) + size);
  std::memcpy(s.data.data() + offset, buffer, size);
  modified(s);
  return static_cast<int>(size);
}

int truncateOf(const char* path, off_t size, fuse_file_info* fi) {
  const Change change("truncate", path);
  if (change.refused) return -EIO;
  const std::uint64_t ino = inoOf(path, fi);
  if (ino == 0) return -ENOENT;
  State& s = live(ino);
  s.data.resize(static_cast<std::size_t>(size));
  modified(s);
  return 0;
}

int removeEntry(const char* path, bool directory) {
  const Change change("remove", path);
  if (change.refused) return -EIO;
  std::string name;
  const std::uint64_t parent = parentOf(path, &name);
  if (parent == 0) return -ENOENT;
  State& dir = live(parent);
  const auto found = dir.entries.find(name);
  if (found == dir.entries.end()) return -ENOENT;
  State& s = live(found->second);
  if (directory != S_ISDIR(s.mode)) return directory ? -ENOTDIR : -EISDIR;
  if (directory && !s.entries.empty()) return -ENOTEMPTY;
  changed(s);
  dir.entries.erase(found);
  modified(dir);
  return 0;
}

int unlinkOf(const char* path) { return removeEntry(path, false); }
int rmdirOf(const char* path) { return removeEntry(path, true); }

int renameOf(const char* from, const char* to, unsigned int flags) {
  const Change change("rename", from);
  if (change.refused) return -EIO;
  std::string fromName;
  std::string toName;
  const std::uint64_t fromParent = parentOf(from, &fromName);
  const std::uint64_t toParent = parentOf(to, &toName);
  if (fromParent == 0 || toParent == 0) return -ENOENT;
  State& source = live(fromParent);
  State& target = live(toParent);
  const auto moving = source.entries.find(fromName);
  if (moving == source.entries.end()) return -ENOENT;
  const std::uint64_t ino = moving->second;
  const auto there = target.entries.find(toName);
  if ((flags & RENAME_NOREPLACE) != 0 && there != target.entries.end()) return -EEXIST;
  if ((flags & RENAME_EXCHANGE) != 0) {
    if (there == target.entries.end()) return -ENOENT;
    const std::uint64_t other = there->second;
    target.entries[toName] = ino;
    source.entries[fromName] = other;
    changed(live(other));
  } else {
    if (there != target.entries.end()) {
      if (there->second == ino) return 0;
      State& replaced = live(there->second);
      if (S_ISDIR(replaced.mode) && !replaced.entries.empty()) return -ENOTEMPTY;
      changed(replaced);
    }
    source.entries.erase(fromName);
    target.entries[toName] = ino;
  }
  changed(live(ino));
  modified(source);
  modified(target);
  return 0;
}

int linkOf(const char* from, const char* to) {
  const Change change("link", to);
  if (change.refused) return -EIO;
  const std::uint64_t ino = lookup(from);
  if (ino == 0) return -ENOENT;
  std::string name;
  const std::uint64_t parent = parentOf(to, &name);
  if (parent == 0) return -ENOENT;
  State& dir = live(parent);
  if (dir.entries.count(name) != 0) return -EEXIST;
  dir.entries[name] = ino;
  changed(live(ino));
  modified(dir);
  return 0;
}

int chmodOf(const char* path, mode_t mode, fuse_file_info* fi) {
  const Change change("chmod", path);
  if (change.refused) return -EIO;
  const std::uint64_t ino = inoOf(path, fi);
  if (ino == 0) return -ENOENT;
  State& s = live(ino);
  s.mode = (s.mode & S_IFMT) | (mode & 07777);
  changed(s);
  return 0;
}

int chownOf(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  const Change change("chown", path);
  if (change.refused) return -EIO;
  const std::uint64_t ino = inoOf(path, fi);
  if (ino == 0) return -ENOENT;
  State& s = live(ino);
  if (uid != static_cast<uid_t>(-1)) s.uid = uid;
  if (gid != static_cast<gid_t>(-1)) s.gid = gid;
  changed(s);
  return 0;
}

int utimensOf(const char* path, const timespec times[2], fuse_file_info* fi) {
  const Change change("utimens", path);
  if (change.refused) return -EIO;
  const std::uint64_t ino = inoOf(path, fi);
  if (ino == 0) return -ENOENT;
  State& s = live(ino);
  const timespec at = now();
  auto set = [&](timespec& field, const timespec& given) {
    if (given.tv_nsec == UTIME_OMIT) return;
    field = given.tv_nsec == UTIME_NOW ? at : given;
  };
  set(s.atime, times[0]);
  set(s.mtime, times[1]);
  s.ctime = at;
  return 0;
}

int fsyncOf(const char* path, int, fuse_file_info* fi) {
  const Change change("fsync", path);
  if (change.refused) return -EIO;
  const std::uint64_t ino = inoOf(path, fi);
  if (ino == 0) return -ENOENT;
  Node& node = fsState().nodes.at(ino);
  const auto entries = node.durable.entries;
  node.durable = node.live;
  if (!S_ISDIR(node.live.mode)) node.durable.entries = entries;
  return 0;
}

// A directory synced: its entries and its own attributes last as they are.
int fsyncdirOf(const char* path, int, fuse_file_info* fi) {
  const Change change("fsyncdir", path);
  if (change.refused) return -EIO;
  const std::uint64_t ino = inoOf(path, fi);
  if (ino == 0) return -ENOENT;
  Node& node = fsState().nodes.at(ino);
  node.durable = node.live;
  return 0;
}

int releaseOf(const char*, fuse_file_info*) { return 0; }
int flushOf(const char*, fuse_file_info*) { return fsState().dead ? -EIO : 0; }

int statfsOf(const char*, struct statvfs* st) {
  if (fsState().dead) return -EIO;
  *st = {};
  st->f_bsize = st->f_frsize = 4096;
  st->f_blocks = st->f_bfree = st->f_bavail = 1 << 20;
  st->f_files = st->f_ffree = st->f_favail = 1 << 20;
  st->f_namemax = 255;
  return 0;
}

// No extended attributes, and none can be set: a copy keeps none.
int listxattrOf(const char*, char*, size_t) { return fsState().dead ? -EIO : 0; }
int getxattrOf(const char*, const char*, char*, size_t) { return fsState().dead ? -EIO : -ENODATA; }
int setxattrOf(const char*, const char*, const char*, size_t, int) { return -ENOTSUP; }
int removexattrOf(const char*, const char*) { return -ENODATA; }

void* initOf(fuse_conn_info*, fuse_config* config) {
  config->use_ino = 1;
  config->hard_remove = 1;
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  return fuse_get_context()->private_data;
}

void destroyOf(void* data) {
  CutFs& fs = *static_cast<CutFs*>(data);
  if (!fs.dead) save(fs, false);
  if (!fs.countFile.empty()) std::ofstream(fs.countFile, std::ios::trunc) << fs.operations << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: cut-fs IMAGE MOUNTPOINT [--cut-after=N] [--count=FILE] [--trace=FILE] [FUSE options...]\n");
    return 64;
  }
  CutFs state;
  // The daemon leaves its working directory: the paths it keeps are whole.
  state.image = std::filesystem::absolute(argv[1]);
  std::vector<char*> args = {argv[0],
                             argv[2],
                             const_cast<char*>("-f"),
                             const_cast<char*>("-s"),
                             const_cast<char*>("-o"),
                             const_cast<char*>("fsname=cut-fs,subtype=cut,allow_other,default_permissions")};
  for (int i = 3; i < argc; ++i) {
    const std::string word = argv[i];
    if (word.starts_with("--cut-after=")) {
      state.cutAfter = std::stoll(word.substr(12));
    } else if (word.starts_with("--trace=")) {
      state.traceFile = std::filesystem::absolute(word.substr(8));
    } else if (word.starts_with("--count=")) {
      state.countFile = std::filesystem::absolute(word.substr(8));
    } else {
      args.push_back(argv[i]);
    }
  }
  load(state);

  fuse_operations ops{};
  ops.init = initOf;
  ops.destroy = destroyOf;
  ops.getattr = getattrOf;
  ops.readdir = readdirOf;
  ops.opendir = opendirOf;
  ops.open = openOf;
  ops.create = createOf;
  ops.release = releaseOf;
  ops.flush = flushOf;
  ops.read = readOf;
  ops.write = writeOf;
  ops.truncate = truncateOf;
  ops.unlink = unlinkOf;
  ops.rename = renameOf;
  ops.link = linkOf;
  ops.mkdir = mkdirOf;
  ops.rmdir = rmdirOf;
  ops.symlink = symlinkOf;
  ops.readlink = readlinkOf;
  ops.chmod = chmodOf;
  ops.chown = chownOf;
  ops.utimens = utimensOf;
  ops.fsync = fsyncOf;
  ops.fsyncdir = fsyncdirOf;
  ops.statfs = statfsOf;
  ops.listxattr = listxattrOf;
  ops.getxattr = getxattrOf;
  ops.setxattr = setxattrOf;
  ops.removexattr = removexattrOf;
  return fuse_main(static_cast<int>(args.size()), args.data(), &ops, &state);
}

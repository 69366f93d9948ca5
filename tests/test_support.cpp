/*
 * Gives tests real surroundings to work in: temporary folders, size-limited tmpfs mounts, child
 * processes and a message bus of their own. In a root run, folders are placed where an
 * unprivileged child can enter, which RunUnprivileged and ReachableProgram build on. The first
 * SmallFileSystem moves the whole process into its own mount namespace, and each successful mount
 * is recorded in a shared list. FillUp writes only on a file system in that list, so the mount
 * must exist before it is called. The list, the namespace flag and the program copies are
 * process-wide and have no locks.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "linux/locale_codec.h"

namespace tarvelin::testing {
namespace {

// The unprivileged user that a root run drops to.
uid_t NobodyUid() {
  // Without such an account the id falls back to 65534, the usual one for nobody on Linux.
  const passwd* pw = ::getpwnam("nobody");
  return pw ? pw->pw_uid : 65534;
}
gid_t NobodyGid() {
  const passwd* pw = ::getpwnam("nobody");
  return pw ? pw->pw_gid : 65534;
}

// The user id goes last: once it is changed, the process may no longer change its groups. There is
// no way back to root, so this belongs in a child process.
bool BecomeNobody() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(NobodyGid()) == 0 && ::setuid(NobodyUid()) == 0;
}

// Whether an unprivileged child can get into `dir`: every folder on the way must let it in.
bool NobodyCanEnter(const std::string& dir) {
  return RunInChild([&] { return BecomeNobody() && ::chdir(dir.c_str()) == 0 ? 0 : 1; }) == 0;
}

// Where the temporary folders go.
const std::string& TempBase() {
  // Worked out once per process; a later change of TMPDIR has no effect.
  static const std::string base = [] {
    const char* env = std::getenv("TMPDIR");
    const std::string own = env && *env ? env : "/tmp";
    if (::geteuid() != 0) return own;
    // The first folder that lets the child in wins. With TMPDIR below a 0700 folder of root's, for
    // example, the choice moves on to /tmp.
    for (const std::string& b :
         {own, std::string("/tmp"), std::string("/var/tmp"), std::string("/dev/shm")}) {
      if (NobodyCanEnter(b)) return b;
    }
    return own;  // none: the unprivileged cases fail, their child unable to enter its folder
  }();
  return base;
}

}  // namespace

TempDir::TempDir() {
  std::string tmpl = TempBase() + "/tarvelin-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's in tmpl itself and creates the folder with mode
  // 0700, hence the chmod that follows.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  ::chmod(tmpl.c_str(), 0777);  // so that an unprivileged child can work inside
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Permissions changed by a test must not keep the folder from going.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Owner rights are added before the walk descends, so even a folder of mode 0000 can be
    // entered and emptied. With nofollow, a link's target outside the folder keeps its mode.
    std::filesystem::permissions(
        it->path(), std::filesystem::perms::owner_all,
        std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::u16string TempDir::U(std::string_view name) const { return U16(*this / name); }

void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  // Inserting an empty file sets the stream's fail bit, but str() still gives the right answer,
  // "".
  s << f.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

std::u16string U16(std::string_view utf8) { return Utf8Codec().DecodeAll(utf8); }

std::string Utf8(std::u16string_view text) {
  std::string out;
  Utf8Codec().EncodeAll(text, out);
  return out;
}

std::vector<std::string> ListFolder(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(e.path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare the list directly. A folder that
  // cannot be opened gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string CorpusDir() { return TARVELIN_CORPUS_DIR; }
std::string FixtureDir() { return TARVELIN_FIXTURE_DIR; }

namespace {

// The text goes out in a single write, because the kernel accepts an id map only once and whole.
bool WriteProcFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// A user inside a user namespace of its own holds every capability there, and so could read
// its own 0200 file: the capabilities stay permitted (for the unmount) but take effect only
// while raised.
void EffectiveCapabilities(bool raised) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 spreads the capability bits over two 32-bit words, so both elements are passed.
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return;
  // The permitted set stays untouched; a capability dropped from it could not be raised again.
  for (auto& d : data) d.effective = raised ? d.permitted : 0;
  ::syscall(SYS_capset, &header, data);
}

// Stays false for root even inside a user namespace, so root's capabilities are never lowered.
bool g_in_user_namespace = false;

// Gives this process a mount namespace of its own, so that its mounts go when it ends,
// however it ends, and nobody else on the machine sees them. Returns why it cannot, or "".
std::string MakeOwnMountNamespace() {
  // A new mount namespace starts with the old one's propagation settings. Without this step,
  // mounts below a shared "/" would also appear outside.
  const auto private_mounts = [] {
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
               ? std::string()
               : std::string("the mounts cannot be made private: ") + std::strerror(errno);
  };
  if (::unshare(CLONE_NEWNS) == 0) return private_mounts();
  // Kept now, because the next failing call overwrites errno and the message reports both reasons.
  const std::string direct = std::strerror(errno);
  // Read before the unshare: inside a new user namespace without a map, the ids would read as the
  // overflow id.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    return "no tmpfs of the test's own can be mounted here: no mount namespace (" + direct +
           ") and no user namespace (" + std::strerror(errno) + ")";
  }
  // Root keeps every id as it is, so that its unprivileged children work as before; a user
  // is itself inside, and nobody else.
  const bool every_id = uid == 0 && WriteProcFile("/proc/self/uid_map", "0 0 4294967295\n") &&
                        WriteProcFile("/proc/self/gid_map", "0 0 4294967295\n");
  if (!every_id) {
    // The kernel refuses an unprivileged gid map until setgroups is denied. Each map line is
    // inside id, outside id and count, so user 1000 writes "1000 1000 1". Root also comes here if
    // its full map was refused.
    WriteProcFile("/proc/self/setgroups", "deny");
    if (!WriteProcFile("/proc/self/uid_map",
                       std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
        !WriteProcFile("/proc/self/gid_map",
                       std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
      return std::string("the user namespace takes no id map: ") + std::strerror(errno);
    }
  }
  g_in_user_namespace = uid != 0;
  const std::string why = private_mounts();
  // Lowered only now, since making the mounts private needs the capability.
  if (g_in_user_namespace) EffectiveCapabilities(false);
  return why;
}

// A live mount: dev recognises files on it, and bytes bounds what FillUp writes.
struct Mounted {
  std::string path;
  dev_t dev;
  std::size_t bytes;
};
std::vector<Mounted>& SmallFileSystems() {
  static std::vector<Mounted> mounted;
  return mounted;
}

}  // namespace

SmallFileSystem::SmallFileSystem(const std::string& path, std::size_t bytes) : path_(path) {
  ::mkdir(path.c_str(), 0777);
  // Runs once, for the first object; later ones reuse the namespace or report the same reason. A
  // process with several threads cannot enter a new user namespace, so the first object should
  // come before threads start.
  static const std::string own_namespace = MakeOwnMountNamespace();
  if (!own_namespace.empty()) {
    why_ = own_namespace;
    return;
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  if (g_in_user_namespace) EffectiveCapabilities(true);
  mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  // errno is read before the capabilities are lowered, as those system calls may change it.
  if (!mounted_) why_ = std::string("the tmpfs could not be mounted: ") + std::strerror(errno);
  if (g_in_user_namespace) EffectiveCapabilities(false);
  struct stat st;
  // Taken after the mount, so st_dev is the tmpfs's number and not that of the folder beneath.
  if (mounted_ && ::stat(path.c_str(), &st) == 0) {
    SmallFileSystems().push_back({path, st.st_dev, bytes});
  }
}

SmallFileSystem::~SmallFileSystem() {
  if (!mounted_) return;
  // The record goes first, so that FillUp no longer accepts this mount. The detaching unmount then
  // works even while files on it are open.
  std::erase_if(SmallFileSystems(), [&](const Mounted& m) { return m.path == path_; });
  if (g_in_user_namespace) EffectiveCapabilities(true);
  ::umount2(path_.c_str(), MNT_DETACH);
  if (g_in_user_namespace) EffectiveCapabilities(false);
}

void FillUp(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path();
  struct stat st;
  struct statfs fs;
  const Mounted* small = nullptr;
  if (::stat(folder.c_str(), &st) == 0 && ::statfs(folder.c_str(), &fs) == 0 &&
      fs.f_type == TMPFS_MAGIC) {
    for (const Mounted& m : SmallFileSystems()) {
      // Compares devices, not paths, so a subfolder of the mount is accepted too.
      if (m.dev == st.st_dev) small = &m;
    }
  }
  if (small == nullptr) {
    throw std::logic_error("FillUp: " + folder +
                           " is no small file system of this test's own; nothing written");
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  // Checks the opened file itself, since the earlier check covered only its folder.
  if (::fstat(fd, &st) != 0 || st.st_dev != small->dev) {
    ::close(fd);
    throw std::logic_error("FillUp: " + path + " lies on another file system");
  }
  // Bounded by the size of the file system, whatever happens.
  const std::string block(4096, 'f');
  // On a 1 MiB file system, at most 256 blocks fit before write fails. If it never failed, the
  // count would stop the loop one block past the size.
  std::size_t written = 0;
  for (ssize_t n; written <= small->bytes && (n = ::write(fd, block.data(), block.size())) > 0;) {
    written += static_cast<std::size_t>(n);
  }
  // The last pages may take a smaller write.
  while (written <= small->bytes && ::write(fd, block.data(), 1) > 0) ++written;
  ::close(fd);
}

int OpenFdCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
    // With descriptors 0, 1 and 2 open, the listing has 6 entries, and 6 - 3 = 3.
    n -= 3;  // ".", ".." and the listing's own descriptor
  }
  return n;
}

int SavesUnderWay(int pid, const std::string& dir) {
  std::error_code ec;
  // The links under /proc show resolved paths, so the folder is resolved too before prefixes are
  // compared.
  const std::string folder = std::filesystem::canonical(dir, ec).string() + "/";
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  int n = 0;
  for (const auto& fd : std::filesystem::directory_iterator(fds, ec)) {
    const std::string to = std::filesystem::read_symlink(fd.path(), ec).string();
    // A descriptor may close during the walk, and sockets and pipes have no path in the folder;
    // both are passed over.
    if (ec || to.rfind(folder, 0) != 0) continue;
    const std::string_view name = std::string_view(to).substr(folder.size());
    if (name.find('/') != std::string_view::npos) continue;
    // A file without a name shows as "#inode (deleted)".
    if (name.starts_with(".tarvelin-") || (name.starts_with('#') && name.ends_with(" (deleted)"))) {
      ++n;
    }
  }
  return n;
}

int RunInChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  // _exit skips the parent's exit handlers and static destructors, so the child does not delete
  // folders that the parent still uses.
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by a signal gives 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunUnprivileged(const std::function<int()>& body) {
  return RunInChild([&] {
    // 97 means that the drop failed and body never ran, so body should not use that value itself.
    if (::geteuid() == 0 && !BecomeNobody()) return 97;
    return body();
  });
}

std::string ReachableProgram(const std::string& path) {
  if (::geteuid() != 0) return path;
  static std::unique_ptr<TempDir> home;
  static std::map<std::string, std::string> copies;
  // The map remembers each copy, so a second call with the same path returns the first copy.
  auto [at, made] = copies.try_emplace(path);
  if (made) {
    if (!home) home = std::make_unique<TempDir>();
    // The new entry is already counted, so the first copy lands in "1/". A folder for each keeps
    // programs of equal name apart and their file names unchanged.
    const std::string copy = *home / (std::to_string(copies.size()) + "/" +
                                      std::filesystem::path(path).filename().string());
    std::filesystem::create_directories(std::filesystem::path(copy).parent_path());
    std::filesystem::copy_file(path, copy);
    ::chmod(std::filesystem::path(copy).parent_path().c_str(), 0755);
    ::chmod(copy.c_str(), 0755);
    at->second = copy;
  }
  return at->second;
}

SessionBus::SessionBus(const std::string& dir) {
  const std::string socket = dir + "/session-bus";
  address_ = "unix:path=" + socket;
  const std::string home = dir + "/bus-home", runtime = dir + "/bus-runtime";
  ::mkdir(home.c_str(), 0700);
  ::mkdir(runtime.c_str(), 0700);
  const pid_t pid = ::fork();
  if (pid < 0) return;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // What the bus starts for its clients (the accessibility bus) works in the bus's folders.
    const std::string env[] = {"PATH=/usr/bin:/bin", "HOME=" + home, "XDG_RUNTIME_DIR=" + runtime};
    // This replaces the whole environment, so the bus inherits no display or session address from
    // the user running the tests.
    const char* envp[] = {env[0].c_str(), env[1].c_str(), env[2].c_str(), nullptr};
    const std::string listen = "--address=" + address_;
    const char* argv[] = {"dbus-daemon", "--session",    "--nofork",
                          "--nopidfile", listen.c_str(), nullptr};
    // execve returns only on failure, so the loop moves on to the next place.
    for (const char* bin : {"/usr/bin/dbus-daemon", "/bin/dbus-daemon"}) {
      ::execve(bin, const_cast<char**>(argv), const_cast<char**>(envp));
    }
    ::_exit(127);
  }
  // Ready once its socket is there; gone at once where it is not installed.
  for (int i = 0; i < 1000; ++i) {
    if (Exists(socket)) {
      pid_ = pid;
      return;
    }
    int status = 0;
    // The bus ended before its socket appeared. It is reaped here and pid_ is not set, so the
    // destructor has nothing to stop. Otherwise the wait lasts about 1000 × 5 ms = 5 s before the
    // child is killed.
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    ::usleep(5 * 1000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

SessionBus::~SessionBus() {
  // Needed because kill with 0 or -1 would signal a whole group of processes.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace tarvelin::testing

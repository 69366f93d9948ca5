#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "linux/locale_codec.h"

namespace tarvelin::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tarvelin-test-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  ::chmod(tmpl.c_str(), 0777);  // so that an unprivileged child can work inside
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Permissions changed by a test must not keep the folder from going.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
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
  s << f.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st;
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
  std::sort(names.begin(), names.end());
  return names;
}

std::string CorpusDir() { return TARVELIN_CORPUS_DIR; }
std::string FixtureDir() { return TARVELIN_FIXTURE_DIR; }

SmallFileSystem::SmallFileSystem(const std::string& path, std::size_t bytes) : path_(path) {
  ::mkdir(path.c_str(), 0777);
  // Mounts made in a namespace of the test's own go when the test ends, however it ends,
  // and nobody else on the machine sees them.
  static const bool own_namespace =
      ::unshare(CLONE_NEWNS) == 0 &&
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  if (!own_namespace) return;
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

void FillUp(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  const std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // The last pages may take a smaller write.
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

int OpenFdCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
    n -= 3;  // ".", ".." and the listing's own descriptor
  }
  return n;
}

int SavesUnderWay(int pid, const std::string& dir) {
  std::error_code ec;
  const std::string folder = std::filesystem::canonical(dir, ec).string() + "/";
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  int n = 0;
  for (const auto& fd : std::filesystem::directory_iterator(fds, ec)) {
    const std::string to = std::filesystem::read_symlink(fd.path(), ec).string();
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

int RunUnprivileged(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::geteuid() == 0) {
      const passwd* pw = ::getpwnam("nobody");
      const uid_t uid = pw ? pw->pw_uid : 65534;
      const gid_t gid = pw ? pw->pw_gid : 65534;
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(97);
    }
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tarvelin::testing

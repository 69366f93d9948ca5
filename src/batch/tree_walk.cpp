#include "batch/tree_walk.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "platform/error.h"

namespace tarvelin {

namespace {

// Whether `c` ends a folder's part of a path: on Windows a backslash too.
bool IsSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// Where the last component of `path` (its ending separators off) starts; npos where the path
// is that component alone. On Windows "C:name" names `name` in a folder of drive C.
std::size_t LastSeparator(std::string_view path) {
  for (std::size_t i = path.size(); i-- > 0;) {
    if (IsSeparator(path[i])) return i;
#ifdef _WIN32
    if (i == 1 && path[i] == ':') return i;
#endif
  }
  return std::string_view::npos;
}

std::string_view WithoutEndingSeparators(std::string_view path) {
  while (path.size() > 1 && IsSeparator(path.back())) path.remove_suffix(1);
  return path;
}

}  // namespace

std::string_view BaseName(std::string_view path) {
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  const std::size_t slash = LastSeparator(path);
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

namespace {

// `path` without the slashes that end it ("/" stays).
std::string Trimmed(std::string path) { return std::string(WithoutEndingSeparators(path)); }

// The folder that holds `path`'s last component.
std::string Parent(std::string_view path) {
  path = WithoutEndingSeparators(path);
  const std::size_t slash = LastSeparator(path);
  if (slash == std::string_view::npos) return ".";
  if (path[slash] == ':') return std::string(path.substr(0, slash + 1));  // "C:"
  return slash == 0 ? std::string(path.substr(0, 1)) : std::string(path.substr(0, slash));
}

std::string Join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || (!IsSeparator(path.back()) && path.back() != ':')) path += '/';
  path += name;
  return path;
}

bool Holds(const std::vector<FolderId>& ids, const FolderId& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The character at `at` of UTF-8 text: its code point and its length in bytes. A byte that
// starts no valid character stands for itself.
std::pair<std::uint32_t, std::size_t> CharAt(std::string_view s, std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  const std::size_t n = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (n == 1 || lead >= 0xF8 || at + n > s.size()) return {lead, 1};
  std::uint32_t cp = lead & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[at + k]);
    if ((c & 0xC0) != 0x80) return {lead, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, n};
}

std::uint32_t Folded(std::uint32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Whether the pattern's element at `p` (one character, `?`, a class or a quoted character)
// matches `c`; `length` takes the element's length in the pattern.
bool MatchesOne(std::string_view pattern, std::size_t p, std::uint32_t c, std::size_t& length) {
  const char first = pattern[p];
  if (first == '?') {
    length = 1;
    return true;
  }
  if (first == '[') {
    std::size_t q = p + 1;
    const bool negated = q < pattern.size() && (pattern[q] == '!' || pattern[q] == '^');
    if (negated) ++q;
    bool found = false;
    bool closed = false;
    for (bool lead = true; q < pattern.size(); lead = false) {
      if (pattern[q] == ']' && !lead) {
        closed = true;
        ++q;
        break;
      }
      auto [low, low_length] = CharAt(pattern, q);
      q += low_length;
      std::uint32_t high = low;
      if (q + 1 < pattern.size() && pattern[q] == '-' && pattern[q + 1] != ']') {
        const auto [to, to_length] = CharAt(pattern, q + 1);
        high = to;
        q += 1 + to_length;
      }
      found = found || (c >= low && c <= high) ||
              (Folded(c) >= Folded(low) && Folded(c) <= Folded(high));
    }
    if (closed) {
      length = q - p;
      return found != negated;
    }
    // No closing bracket: an ordinary character.
  }
  std::size_t at = p;
  if (first == '\\' && p + 1 < pattern.size()) ++at;
  const auto [want, want_length] = CharAt(pattern, at);
  length = at - p + want_length;
  return Folded(want) == Folded(c);
}

}  // namespace

std::vector<std::string> DefaultIncludes(bool gnu_as) {
  if (gnu_as) return {"*.s", "*.S", "*.sx", "*.inc"};
  return {"*.asm", "*.inc", "*.mac"};
}

bool MatchesGlob(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  // Where the last `*` was, and the name's position that it has taken up to: on a mismatch
  // it takes one more character and the rest is tried again.
  std::size_t star = std::string_view::npos, star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      if (pattern[p] == '*') {
        star = ++p;
        star_name = n;
        continue;
      }
      const auto [c, c_length] = CharAt(name, n);
      std::size_t length = 0;
      if (MatchesOne(pattern, p, c, length)) {
        p += length;
        n += c_length;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    star_name += CharAt(name, star_name).second;
    n = star_name;
    p = star;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

struct TreeWalk::Level {
  std::unique_ptr<Folders::Folder> in;
  std::shared_ptr<Folders::Folder> out;  // null until a file is to be written in it
  std::string in_path, out_path;
  std::string name;                  // in the folder above, on both sides
  std::vector<FolderEntry> entries;  // its folders and the files taken, in byte order
  std::size_t next = 0;
};

TreeWalk::TreeWalk(Folders& folders, std::string target_dir, std::vector<std::string> sources,
                   std::vector<std::string> includes)
    : folders_(folders),
      target_(std::move(target_dir)),
      sources_(std::move(sources)),
      includes_(std::move(includes)) {}

TreeWalk::~TreeWalk() = default;

std::optional<TreeRefusal> TreeWalk::Check() {
  using Kind = TreeRefusal::Kind;
  try {
    target_folder_ = folders_.Open(target_);
  } catch (const PlatformError& e) {
    return TreeRefusal{Kind::kNoTarget, {}, {}, target_, e.what()};
  }
  // Output name, as the folder tells names apart -> first source for it.
  std::map<std::string, std::size_t> first_of;
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    const std::string& source = sources_[i];
    const std::string_view base = BaseName(source);
    if (source == "-" || base.empty() || base == "..") {
      return TreeRefusal{Kind::kNoName, source, {}, target_, {}};
    }
    const auto [at, fresh] = first_of.emplace(folders_.NameKey(std::string(base)), i);
    if (!fresh) {
      return TreeRefusal{Kind::kClash, sources_[at->second], source, Join(target_, base), {}};
    }
  }
  // The outputs that stand already, by identity: a source inside one would be read while it
  // is written.
  const std::vector<FolderId> target_up = folders_.Ancestry(target_);
  std::vector<std::pair<FolderId, std::string>> outputs;
  std::vector<bool> is_folder(sources_.size());
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    is_folder[i] = folders_.IsFolder(sources_[i]);
    if (!is_folder[i]) continue;
    std::string output = Join(target_, BaseName(sources_[i]));
    const std::vector<FolderId> up = folders_.Ancestry(output);
    if (!up.empty()) outputs.emplace_back(up.front(), std::move(output));
  }
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    const std::string& source = sources_[i];
    const std::vector<FolderId> up = folders_.Ancestry(is_folder[i] ? source : Parent(source));
    if (is_folder[i] && !up.empty() && Holds(target_up, up.front())) {
      return TreeRefusal{Kind::kIntoItself, source, {}, Join(target_, BaseName(source)), {}};
    }
    for (const auto& [id, output] : outputs) {
      if (Holds(up, id)) return TreeRefusal{Kind::kInsideOutput, source, {}, output, {}};
    }
  }
  return std::nullopt;
}

bool TreeWalk::Taken(std::string_view name) const {
  return std::any_of(includes_.begin(), includes_.end(),
                     [&](const std::string& pattern) { return MatchesGlob(pattern, name); });
}

bool TreeWalk::Enter(const std::string& in_path, const std::string& out_path,
                     const std::string& name, TreeStep& step) {
  Level level;
  try {
    level.in = levels_.empty() ? folders_.Open(in_path) : folders_.OpenIn(*levels_.back().in, name);
    folders_.List(*level.in, level.entries);
  } catch (const PlatformError& e) {
    step = {TreeStep::Kind::kUnreadable, in_path, out_path, e.what(), {}};
    return false;
  }
  std::erase_if(level.entries, [&](const FolderEntry& e) {
    return !(e.kind == EntryKind::kFolder || (e.kind == EntryKind::kFile && Taken(e.name)));
  });
  std::sort(level.entries.begin(), level.entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  level.in_path = in_path;
  level.out_path = out_path;
  level.name = name;
  levels_.push_back(std::move(level));
  return true;
}

bool TreeWalk::MakeOutputs(TreeStep& step) {
  std::size_t first = levels_.size();
  while (first > 0 && !levels_[first - 1].out) --first;
  for (std::size_t i = first; i < levels_.size(); ++i) {
    Level& level = levels_[i];
    const std::shared_ptr<Folders::Folder>& parent = i == 0 ? target_folder_ : levels_[i - 1].out;
    Folders::Made made = Folders::Made::kFound;
    try {
      level.out = folders_.MakeIn(*parent, level.name, made);
      // Its name made durable before any file in it counts as written.
      if (made == Folders::Made::kMade) unflushed_.push_back(parent);
    } catch (const PlatformError& e) {
      step = {TreeStep::Kind::kUnmade, level.in_path, level.out_path, e.what(), {}};
      levels_.resize(i);
      return false;
    }
    if (!level.out) {
      step = {TreeStep::Kind::kLink, level.in_path, level.out_path, {}, {}};
      levels_.resize(i);
      return false;
    }
  }
  return true;
}

bool TreeWalk::Next(TreeStep& step) {
  for (;;) {
    if (levels_.empty()) {
      if (next_source_ == sources_.size()) return false;
      const std::string& source = sources_[next_source_++];
      const std::string_view base = BaseName(source);
      std::string output = Join(target_, base);
      if (!folders_.IsFolder(source)) {
        step = {TreeStep::Kind::kFile, source, std::move(output), {}, {}};
        return true;
      }
      if (!Enter(Trimmed(source), output, std::string(base), step)) return true;
      continue;
    }
    Level& top = levels_.back();
    if (top.next == top.entries.size()) {
      levels_.pop_back();
      continue;
    }
    FolderEntry& entry = top.entries[top.next++];
    std::string in = Join(top.in_path, entry.name);
    std::string out = Join(top.out_path, entry.name);
    if (entry.kind == EntryKind::kFolder) {
      const std::string name = std::move(entry.name);
      if (!Enter(in, out, name, step)) return true;
      continue;
    }
    entry.name = {};  // taken: its memory goes back
    if (!top.out && !MakeOutputs(step)) return true;
    step = {TreeStep::Kind::kFile, std::move(in), std::move(out), {}, std::move(unflushed_)};
    unflushed_.clear();
    return true;
  }
}

}  // namespace tarvelin

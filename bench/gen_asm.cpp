// Writes a deterministic synthetic assembly source of a given size to standard output:
// comment-only lines, instructions with trailing comments (some in GBK Chinese),
// instructions without comments, labels, blank lines and quoted strings holding semicolons.
// Lines end in CR LF; with --mixed, a fifth end in a lone LF and a fifth in a lone CR.
// With --syntax=NAME (gas-x86, gas-arm, gas-aarch64, gas-riscv) the source is written for the
// GNU assembler of that target instead: its comment marks, statements joined by ';', block
// comments within a line and across lines, strings and character constants that hold the
// marks; lines end in LF, as such sources do.
//
//   tarvelin-bench-gen SIZE[K|M|G] [--mixed] [--seed N] [--syntax=NAME]
//
// The same arguments always give the same bytes, so every tool is timed on the same input.

#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// splitmix64: small, fast and the same everywhere.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }
  template <typename T>
  const T& Pick(const std::vector<T>& v) {
    return v[Below(v.size())];
  }

 private:
  std::uint64_t s_;
};

std::string ToGbk(const std::string& utf8) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::perror("tarvelin-bench-gen: iconv GBK");
    std::exit(2);
  }
  std::string out(utf8.size() * 2 + 8, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t il = utf8.size();
  char* o = out.data();
  std::size_t ol = out.size();
  if (iconv(cd, &in, &il, &o, &ol) == static_cast<std::size_t>(-1)) {
    std::perror("tarvelin-bench-gen: iconv");
    std::exit(2);
  }
  iconv_close(cd);
  out.resize(out.size() - ol);
  return out;
}

const std::vector<std::string> kMnemonics = {"mov",  "add",  "sub", "cmp", "jmp", "jne",  "je",
                                             "call", "push", "pop", "inc", "dec", "lea",  "xor",
                                             "and",  "or",   "shl", "shr", "int", "loop", "ret"};
const std::vector<std::string> kRegs = {"ax", "bx", "cx", "dx", "si", "di", "bp",
                                        "sp", "al", "ah", "bl", "dl", "ds", "es"};
const std::vector<std::string> kNotes = {
    "copy the count",    "next character",     "loop until done",        "save registers",
    "DOS function call", "restore and return", "compare with the limit", "point at buffer",
    "clear the flag",    "print the message",  "read one key",           "end of table"};
const std::vector<std::string> kChineseNotes = {
    "初始化数据段",     "返回DOS",      "显示字符串", "循环计数器减一", "保存寄存器",
    "比较两个数的大小", "读取键盘输入", "调用子程序", "数据段结束",     "输出回车换行"};
const std::vector<std::string> kStrings = {"'Press any key; then wait', 0Dh, 0Ah, '$'",
                                           "'a;b;c', 0", "\"sum; total\", '$'",
                                           "'Result: ;', 0Dh, 0Ah, '$'", "';;;', 0"};

std::string Operand(Rng& r) {
  switch (r.Below(4)) {
    case 0:
      return std::to_string(r.Below(4096)) + (r.Below(2) ? "h" : "");
    case 1:
      return "[" + r.Pick(kRegs) + "+" + std::to_string(r.Below(64)) + "]";
    default:
      return r.Pick(kRegs);
  }
}

std::string Instruction(Rng& r) {
  std::string s = r.Below(8) == 0 ? "\t" : "        ";
  s += r.Pick(kMnemonics);
  s += r.Below(2) ? "\t" : "  ";
  s += r.Pick(kRegs);
  if (r.Below(3) != 0) s += ", " + Operand(r);
  return s;
}

void Pad(std::string& s, Rng& r) {
  const std::size_t col = 28 + r.Below(12);
  while (s.size() < col) s += ' ';
}

// The GNU assembler's source of one target.
struct Gas {
  std::string comment;  // the mark of its line comments
  std::vector<std::string> mnemonics, regs;
  std::string imm;  // in front of an immediate
};

Gas GasOf(std::string_view name) {
  if (name == "gas-x86") {
    return {"#",
            {"movl", "addl", "subl", "cmpl", "jmp", "jne", "call", "pushq", "popq", "leaq", "xorl"},
            {"%eax", "%ebx", "%ecx", "%edx", "%esi", "%edi", "%rsp", "%rbp"},
            "$"};
  }
  if (name == "gas-arm") {
    return {"@",
            {"mov", "add", "sub", "cmp", "b", "bne", "bl", "ldr", "str", "orr", "eor"},
            {"r0", "r1", "r2", "r3", "r4", "r5", "sp", "lr"},
            "#"};
  }
  if (name == "gas-aarch64") {
    return {"//",
            {"mov", "add", "sub", "cmp", "b", "b.ne", "bl", "ldr", "str", "orr", "eor"},
            {"x0", "x1", "x2", "x3", "w4", "w5", "sp", "x30"},
            "#"};
  }
  if (name == "gas-riscv") {
    return {"#",
            {"li", "add", "addi", "sub", "beq", "bne", "jal", "ld", "sd", "or", "xor"},
            {"a0", "a1", "a2", "t0", "t1", "s0", "sp", "ra"},
            ""};
  }
  std::fprintf(stderr, "tarvelin-bench-gen: unknown syntax '%.*s'\n", static_cast<int>(name.size()),
               name.data());
  std::exit(2);
}

std::string GasInstruction(const Gas& g, Rng& r) {
  std::string s = r.Below(4) == 0 ? "    " : "\t";
  s += r.Pick(g.mnemonics);
  s += '\t';
  s += r.Pick(g.regs);
  switch (r.Below(4)) {
    case 0:
      s += ", " + g.imm + std::to_string(r.Below(4096));
      break;
    case 1:
      s += ", " + r.Pick(g.regs);
      break;
    case 2:
      s += ", " + g.imm + "'#";  // a character constant that holds a mark
      break;
    default:
      break;
  }
  return s;
}

// One line (or, now and then, a block comment of several) of a GNU as source.
std::string GasLine(const Gas& g, Rng& r, const std::vector<std::string>& chinese,
                    std::size_t& label) {
  const auto note = [&] { return r.Below(4) == 0 ? r.Pick(chinese) : r.Pick(kNotes); };
  const std::size_t kind = r.Below(100);
  std::string line;
  if (kind < 10) {  // a comment line, now and then indented
    line = (r.Below(3) == 0 ? "\t" : "") + g.comment + " " + note();
  } else if (kind < 44) {  // an instruction with a trailing comment
    line = GasInstruction(g, r);
    Pad(line, r);
    line += g.comment + " " + note();
  } else if (kind < 66) {  // an instruction alone
    line = GasInstruction(g, r);
  } else if (kind < 72) {  // two statements on a line
    line = GasInstruction(g, r) + "; " + r.Pick(g.mnemonics) + "\t" + r.Pick(g.regs);
  } else if (kind < 78) {  // a block comment within the line
    line = GasInstruction(g, r) + " /* " + note() + " */";
  } else if (kind < 85) {  // blank, now and then with trailing blanks
    if (r.Below(4) == 0) line = "    ";
  } else if (kind < 91) {  // a string that holds the marks
    line = "msg" + std::to_string(label % 100) + ":\t.ascii\t\"a;b#c//d@e /* f */\", \"\\\"#\"";
    if (r.Below(2)) line += "\t" + g.comment + " text";
  } else if (kind < 98) {  // a label or a directive
    line = r.Below(2) ? "L" + std::to_string(label++) + ":" : "\t.p2align 4";
  } else {  // a block comment over several lines
    line = "/*\n";
    for (std::size_t i = 2 + r.Below(8); i > 0; --i) line += " * " + note() + "\n";
    line += " */";
  }
  return line + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size = 0;
  bool mixed = false;
  std::uint64_t seed = 1;
  std::string_view syntax;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.starts_with("--syntax=")) {
      syntax = a.substr(9);
    } else if (a == "--mixed") {
      mixed = true;
    } else if (a == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else {
      char* end = nullptr;
      size = std::strtoull(argv[i], &end, 10);
      if (*end == 'K' || *end == 'k') size <<= 10;
      if (*end == 'M' || *end == 'm') size <<= 20;
      if (*end == 'G' || *end == 'g') size <<= 30;
    }
  }
  if (size == 0) {
    std::fputs("usage: tarvelin-bench-gen SIZE[K|M|G] [--mixed] [--seed N] [--syntax=NAME]\n",
               stderr);
    return 2;
  }
  std::vector<std::string> chinese;
  for (const auto& n : kChineseNotes) chinese.push_back(ToGbk(n));

  Rng r(seed);
  std::string buf;
  buf.reserve(1 << 20);
  std::uint64_t total = 0;
  std::string line;
  std::size_t label = 0;
  const bool gas = !syntax.empty();
  const Gas g = gas ? GasOf(syntax) : Gas{};
  for (;;) {
    line.clear();
    if (gas) {
      line = GasLine(g, r, chinese, label);
      if (total + line.size() > size) break;
      total += line.size();
      buf += line;
      if (buf.size() >= (1 << 20) - 1024) {
        if (std::fwrite(buf.data(), 1, buf.size(), stdout) != buf.size()) return 2;
        buf.clear();
      }
      continue;
    }
    const std::size_t kind = r.Below(100);
    if (kind < 12) {  // comment-only line
      line = r.Below(3) == 0 ? ";" : "; ";
      line += r.Below(4) == 0 ? r.Pick(chinese) : r.Pick(kNotes);
    } else if (kind < 52) {  // instruction with a trailing comment
      line = Instruction(r);
      Pad(line, r);
      line += "; ";
      line += r.Below(4) == 0 ? r.Pick(chinese) : r.Pick(kNotes);
    } else if (kind < 78) {  // instruction alone
      line = Instruction(r);
    } else if (kind < 86) {  // blank line, now and then with trailing blanks
      if (r.Below(4) == 0) line = "    ";
    } else if (kind < 92) {  // a quoted string with semicolons inside
      line = "msg" + std::to_string(label % 100) + "\tdb " + r.Pick(kStrings);
      if (r.Below(2)) {
        Pad(line, r);
        line += "; text";
      }
    } else {  // a label or a directive
      line = r.Below(2) ? "L" + std::to_string(label++) + ":" : "        assume cs:code, ds:data";
    }
    const char* end = "\r\n";
    if (mixed) {
      const std::size_t e = r.Below(10);
      end = e < 2 ? "\n" : e < 4 ? "\r" : "\r\n";
    }
    line += end;
    if (total + line.size() > size) break;
    total += line.size();
    buf += line;
    if (buf.size() >= (1 << 20) - 256) {
      if (std::fwrite(buf.data(), 1, buf.size(), stdout) != buf.size()) return 2;
      buf.clear();
    }
  }
  // Fill up to the exact size with one last comment line (or a bare end).
  const std::uint64_t rest = size - total;
  if (gas && rest >= 2) {
    buf += '#';
    buf.append(rest - 2, '-');
    buf += '\n';
  } else if (rest >= 3) {
    buf += ';';
    buf.append(rest - 3, '-');
    buf += "\r\n";
  } else {
    buf.append(rest, rest == 2 ? '\r' : ' ');
    if (rest == 2) buf.back() = '\n';
  }
  if (std::fwrite(buf.data(), 1, buf.size(), stdout) != buf.size()) return 2;
  return std::fflush(stdout) == 0 ? 0 : 2;
}

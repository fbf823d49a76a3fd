// ocr_image on pictures that the test draws with ImageMagick (Noto Sans CJK SC): recognition quality,
// line boxes, the engine choice by language, the refusals, and the command's JSON through the dispatcher.
// One file, as one suite: the cases share the drawn pictures and one warmed engine pool, which a split
// would draw and load once per file.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "core/dispatcher.h"
#include "reader/commands.h"
#include "reader/ocr.h"

extern char** environ;

namespace fs = std::filesystem;
using norvane::reader::OcrResult;
using norvane::reader::OcrService;

namespace {

struct Drawn {
  std::string text;
  int x, baseline;
};

constexpr int kPoint = 36;

fs::path temp_dir() {
  static fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "ocr-image-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (!made) std::abort();
    return fs::path(made);
  }();
  return dir;
}

class RemoveTempDir : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(temp_dir(), ec);
  }
};
[[maybe_unused]] auto* const kRemoveTempDir = ::testing::AddGlobalTestEnvironment(new RemoveTempDir);

int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Draws `lines` in black on white (or on transparent) with ImageMagick; the text goes as an argument,
// never through a shell.
fs::path render(const std::string& name, int width, int height, const std::vector<Drawn>& lines,
                const std::string& background = "white") {
  const fs::path out = temp_dir() / name;
  std::vector<std::string> argv{"convert", "-size", std::to_string(width) + "x" + std::to_string(height),
                                "xc:" + background, "-font", "Noto-Sans-CJK-SC", "-pointsize",
                                std::to_string(kPoint), "-fill", "black"};
  for (const auto& l : lines) {
    argv.push_back("-annotate");
    argv.push_back("+" + std::to_string(l.x) + "+" + std::to_string(l.baseline));
    argv.push_back(l.text);
  }
  argv.push_back(out.string());
  EXPECT_EQ(run(argv), 0) << "ImageMagick could not draw " << name;
  return out;
}

fs::path convert_to(const fs::path& in, const std::string& name, const std::vector<std::string>& options = {}) {
  const fs::path out = temp_dir() / name;
  std::vector<std::string> argv{"convert", in.string()};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(out.string());
  EXPECT_EQ(run(argv), 0);
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string base64(const std::string& bytes) {
  gchar* enc = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(enc);
  g_free(enc);
  return out;
}

// NFKC, then every white-space code point removed, as code points.
std::u32string folded(const std::string& text) {
  gchar* nfkc = g_utf8_normalize(text.c_str(), -1, G_NORMALIZE_NFKC);
  std::u32string out;
  for (const gchar* p = nfkc; p && *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (!g_unichar_isspace(c)) out.push_back(c);
  }
  g_free(nfkc);
  return out;
}

std::size_t edit_distance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

std::string all_text(const OcrResult& r) {
  std::string s;
  for (const auto& l : r.lines) s += l.text + "\n";
  return s;
}

// The ink of each drawn line, measured on the picture: rows and columns with dark pixels inside the
// line's slot (half-way to its neighbours).
struct Band {
  int top, bottom, left, right;
};
std::vector<Band> ink_bands(const fs::path& png, const std::vector<Drawn>& lines) {
  Pix* raw = pixRead(png.c_str());
  Pix* gray = pixConvertTo8(raw, 0);
  const int w = pixGetWidth(gray), h = pixGetHeight(gray);
  std::vector<Band> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int lo = i == 0 ? 0 : (lines[i - 1].baseline + lines[i].baseline) / 2;
    const int hi = i + 1 == lines.size() ? h : (lines[i].baseline + lines[i + 1].baseline) / 2;
    Band b{std::numeric_limits<int>::max(), -1, std::numeric_limits<int>::max(), -1};
    for (int y = lo; y < hi; ++y)
      for (int x = 0; x < w; ++x) {
        l_uint32 v = 255;
        pixGetPixel(gray, x, y, &v);
        if (v < 128) {
          b.top = std::min(b.top, y);
          b.bottom = std::max(b.bottom, y);
          b.left = std::min(b.left, x);
          b.right = std::max(b.right, x);
        }
      }
    out.push_back(b);
  }
  pixDestroy(&gray);
  pixDestroy(&raw);
  return out;
}

// The lines that the quality test draws: Chinese, English and mixed, a Chinese line right after an
// English one included (the case that a single recognition pass over the page gets wrong).
const std::vector<Drawn>& quality_lines() {
  static const std::vector<Drawn> lines{
      {"在现代前端开发中，React 和 Vue 是最常见的框架。", 40, 70},
      {"The cache API stores request and response pairs.", 40, 150},
      {"发票号码 Invoice No: 2024-0815 金额 12,345.67", 40, 230},
      {"浏览器通过 HTTP/2 协议并行加载资源，减少延迟。", 40, 310},
      {"Lazy loading defers images until they are needed.", 40, 390},
      {"数据库索引就像书的目录，查询时直接跳到相应位置。", 40, 470},
      {"使用 IndexedDB 保存结构化数据，容量比 localStorage 大。", 40, 550},
  };
  return lines;
}

const fs::path& quality_png() {
  static const fs::path p = render("quality.png", 1400, 600, quality_lines());
  return p;
}

const fs::path& english_png() {
  static const fs::path p = render("english.png", 1100, 200,
                                   {{"Reading a scanned page line by line", 40, 70},
                                    {"keeps every word in its place.", 40, 150}});
  return p;
}

OcrService& shared_service() {
  static OcrService s;
  return s;
}

// A tessdata folder of the test's own holding only the files named.
std::string tessdata_with(const std::vector<std::string>& files) {
  static int n = 0;
  const fs::path dir = temp_dir() / ("tessdata-" + std::to_string(++n));
  fs::create_directories(dir);
  const std::string system_dir = OcrService().tessdata_dir();
  for (const auto& f : files) fs::create_symlink(fs::path(system_dir) / f, dir / f);
  return dir.string();
}

// Captures what the process writes to standard error while `fn` runs.
template <typename F>
std::string stderr_of(F&& fn) {
  std::fflush(stderr);
  const fs::path file = temp_dir() / "stderr.txt";
  const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  const int saved = ::dup(2);
  ::dup2(fd, 2);
  fn();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(fd);
  return read_file(file);
}

}  // namespace

TEST(OcrImage, ReadsChineseEnglishAndMixedLinesWithTheirBoxes) {
  const auto& lines = quality_lines();
  std::string expected;
  for (const auto& l : lines) expected += l.text;
  ASSERT_GE(folded(expected).size(), 100u);

  auto out = shared_service().ocr_png_base64(base64(read_file(quality_png())), std::nullopt);
  ASSERT_TRUE(out.ok()) << out.error();
  const OcrResult& r = *out;
  EXPECT_EQ(r.lang, "zh-Hans");
  EXPECT_EQ(r.width, 1400u);
  EXPECT_EQ(r.height, 600u);

  const auto want = folded(expected);
  const auto got = folded(all_text(r));
  const double cer = static_cast<double>(edit_distance(want, got)) / static_cast<double>(want.size());
  EXPECT_LT(cer, 0.03) << "character error rate " << cer * 100 << " %, read:\n" << all_text(r);
  std::printf("character error rate %.2f %% over %zu characters\n", cer * 100, want.size());

  // Every drawn line's ink lies inside a recognised line box (2 pixels of slack for anti-aliasing).
  const auto bands = ink_bands(quality_png(), lines);
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const Band& b = bands[i];
    const bool covered = std::any_of(r.lines.begin(), r.lines.end(), [&](const auto& l) {
      return l.y <= b.top + 2 && l.y + l.h >= b.bottom - 2 && l.x <= b.left + 2 && l.x + l.w >= b.right - 2;
    });
    EXPECT_TRUE(covered) << "line " << i << " (" << lines[i].text << ") ink " << b.left << "," << b.top << " to "
                         << b.right << "," << b.bottom << " has no recognised box around it";
  }
  // Word boxes lie inside their line's box, which they span.
  for (const auto& l : r.lines) {
    ASSERT_FALSE(l.words.empty()) << l.text;
    for (const auto& w : l.words) {
      EXPECT_GE(w.x, l.x);
      EXPECT_GE(w.y, l.y);
      EXPECT_LE(w.x + w.w, l.x + l.w + 0.01f);
      EXPECT_LE(w.y + w.h, l.y + l.h + 0.01f);
    }
  }
}

// A page drawn by the scan-page generator the page tests use (tests/lib/scan-page.mjs) with `options`
// (a JavaScript object literal), then changed by ImageMagick's `convert` with `change`; answers the
// picture and the text drawn on it in reading order (title, left column, right column, page number).
struct ScanPage {
  fs::path png;
  std::string text;
};
ScanPage scan_page(const std::string& name, const std::string& options, const std::vector<std::string>& change) {
  const char* source = std::getenv("NORVANE_SOURCE_DIR");
  EXPECT_TRUE(source && *source) << "NORVANE_SOURCE_DIR is not set";
  const fs::path flat = temp_dir() / (name + "-flat.png"), out = temp_dir() / (name + ".png");
  const fs::path drawn = temp_dir() / (name + ".json");
  const std::string script =
      "const [url, png, out] = process.argv.slice(1);"
      "const { renderScanPage } = await import(url);"
      "const r = renderScanPage(png, " + options + ");"
      "(await import('node:fs')).writeFileSync(out, JSON.stringify([r.title, ...r.left, ...r.right, r.pageNumber].join('\\n')));";
  EXPECT_EQ(run({"node", "--input-type=module", "-e", script,
                 "file://" + (fs::path(source ? source : "") / "tests/lib/scan-page.mjs").string(), flat.string(),
                 drawn.string()}),
            0);
  std::vector<std::string> argv{"convert", flat.string(), "-background", "white"};
  argv.insert(argv.end(), change.begin(), change.end());
  argv.push_back(out.string());
  EXPECT_EQ(run(argv), 0);
  const auto text = vesko::jsonx::parse(read_file(drawn));
  return {out, text && text->is_string() ? text->get<std::string>() : std::string()};
}

double error_rate(const std::string& truth, const std::string& read) {
  const auto want = folded(truth);
  return static_cast<double>(edit_distance(want, folded(read))) / static_cast<double>(std::max<std::size_t>(1, want.size()));
}

// What the `tesseract` program reads on the same picture, one thread, automatic layout.
std::string tesseract_program(const fs::path& png) {
  const fs::path out = png.parent_path() / (png.stem().string() + "-program");
  std::vector<std::string> argv{"env", "OMP_THREAD_LIMIT=1", "tesseract", png.string(), out.string(),
                                "-l", "chi_sim+eng", "--oem", "1", "--psm", "3"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  std::string text;
  if (posix_spawnp(&pid, args[0], &quiet, nullptr, args.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) text = read_file(out.string() + ".txt");
  }
  posix_spawn_file_actions_destroy(&quiet);
  return text;
}

// Turned and skewed scans, two columns, and lines that mix Chinese and English: each is turned upright
// and straightened before its lines are read, and reads about as well as the `tesseract` program reads
// the same picture. The records describe the upright picture: a quarter turn swaps width and height.
TEST(OcrImage, ReadsTurnedAndSkewedPagesAsWellAsTheProgram) {
  const std::string two = "{ columns: 2, offset: 26, height: 1500 }";
  const std::string mixed =
      "{ columns: 2, height: 1500, paragraphs: ["
      "'在这个例子里，用普通的 for 循环更简洁，也更容易读懂。', "
      "'很多团队把 React 组件拆得很细，再用 props 传递数据。', "
      "'Redis 常被用作缓存层，命中率高的时候数据库的压力会小很多。', "
      "'打包之后用 source map 定位错误，调试时能看到原来的代码位置。'] }";
  struct Case {
    std::string name, options;
    std::vector<std::string> change;
  };
  const std::vector<Case> cases{
      {"two-columns", two, {}},
      {"turned-90", two, {"-rotate", "90"}},
      {"turned-180", two, {"-rotate", "180"}},
      {"turned-270", two, {"-rotate", "270"}},
      {"skewed-1", two, {"-rotate", "1", "-gravity", "center", "-extent", "1700x1500"}},
      {"skewed-2", two, {"-rotate", "-2", "-gravity", "center", "-extent", "1700x1500"}},
      {"skewed-3", two, {"-rotate", "3", "-gravity", "center", "-extent", "1700x1500"}},
      {"mixed-skewed-2", mixed, {"-rotate", "2", "-gravity", "center", "-extent", "1700x1500"}},
  };
  std::vector<ScanPage> pages;
  for (const auto& c : cases) pages.push_back(scan_page(c.name, c.options, c.change));
  // The program reads every picture on a thread of its own while ocr_image reads them one by one.
  std::vector<std::string> program(cases.size());
  std::thread programs([&] {
    for (std::size_t i = 0; i < cases.size(); ++i) program[i] = tesseract_program(pages[i].png);
  });
  std::vector<std::string> read(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    ASSERT_FALSE(pages[i].text.empty()) << c.name;
    auto out = shared_service().ocr_png_base64(base64(read_file(pages[i].png)), std::nullopt);
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.error();
    // The page drawn was 1700 x 1500; turned by a quarter, the picture sent was 1500 x 1700.
    EXPECT_EQ(out->width, 1700u) << c.name;
    EXPECT_EQ(out->height, 1500u) << c.name;
    for (const auto& l : out->lines)
      for (const auto& w : l.words) {
        EXPECT_LE(w.x + w.w, static_cast<float>(out->width)) << c.name;
        EXPECT_LE(w.y + w.h, static_cast<float>(out->height)) << c.name;
      }
    read[i] = all_text(*out);
    const double ours = error_rate(pages[i].text, read[i]);
    EXPECT_LT(ours, 0.03) << c.name << ": character error rate " << ours * 100 << " %, read:\n" << all_text(*out);
  }
  programs.join();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const double ours = error_rate(pages[i].text, read[i]);
    const double theirs = error_rate(pages[i].text, program[i]);
    std::printf("%-16s character error rate %.2f %% (the tesseract program %.2f %%)\n", cases[i].name.c_str(),
                ours * 100, theirs * 100);
    EXPECT_LE(ours, theirs + 0.005) << cases[i].name << ": " << ours * 100 << " % against the program's "
                                    << theirs * 100 << " %";
  }
}

// Mixed lines on a page turned by two degrees, straightened before its lines are read: a Chinese run
// after an English word at a line's end ("…普通的 for 循环更简洁，", once read "…普通的 for MERTEN,")
// comes out as Chinese, with every box in the page's coordinates.
TEST(OcrImage, ReadsTheChineseRunsOfMixedLinesOnASkewedPage) {
  const auto page = scan_page("mixed-run",
                              "{ columns: 2, height: 1500, paragraphs: ["
                              "'在这个例子里，用普通的 for 循环更简洁，也更容易读懂。', "
                              "'很多团队把 React 组件拆得很细，再用 props 传递数据。'] }",
                              {"-rotate", "2", "-gravity", "center", "-extent", "1700x1500"});
  OcrService s;
  auto out = s.ocr_png_base64(base64(read_file(page.png)), std::nullopt);
  ASSERT_TRUE(out.ok()) << out.error();
  const auto text = folded(all_text(*out));
  EXPECT_NE(text.find(folded("普通的 for 循环更简洁")), std::u32string::npos) << all_text(*out);
  for (const auto& l : out->lines)
    for (const auto& w : l.words) {
      EXPECT_GE(w.x, 0.0f);
      EXPECT_GE(w.y, 0.0f);
      EXPECT_LE(w.x + w.w, 1700.0f);
      EXPECT_LE(w.y + w.h, 1500.0f);
    }
}

// The second readings on a two-column page turned by one degree and straightened, read with them and
// without: the combined reading takes two of its Chinese lines for English letters, one whole (the short
// last line of a paragraph, "倍。" read "{Bio") and one at its start (the line that begins "遍支持
// Brotli" read "ie zt% Brotli"). Read again with Chinese alone, the first comes out right and the second
// closer to what was drawn.
TEST(OcrImage, SecondReadingsMendLinesTakenForEnglishLetters) {
  const auto page = scan_page("second-readings", "{ columns: 2, offset: 26 }",
                              {"-rotate", "1", "-gravity", "center", "-extent", "1700x2400"});
  std::vector<std::string> drawn;
  for (std::size_t at = 0; at <= page.text.size();) {
    const std::size_t end = std::min(page.text.find('\n', at), page.text.size());
    drawn.push_back(page.text.substr(at, end - at));
    at = end + 1;
  }
  const auto drawn_line = [&](std::string_view start) {
    const auto it = std::find_if(drawn.begin(), drawn.end(), [&](const auto& l) { return l.rfind(start, 0) == 0; });
    return it == drawn.end() ? std::string() : *it;
  };
  const std::string whole = drawn_line("倍。"), start = drawn_line("遍支持 Brotli");
  ASSERT_FALSE(whole.empty());
  ASSERT_FALSE(start.empty());
  // The read line nearest to `line`, and how far it is from it.
  const auto nearest = [](const OcrResult& r, const std::string& line) {
    std::size_t best = std::numeric_limits<std::size_t>::max();
    for (const auto& l : r.lines) best = std::min(best, edit_distance(folded(l.text), folded(line)));
    return best;
  };
  struct Read {
    OcrResult result;
    std::size_t lines = 0, ends = 0;
  };
  const auto read_with = [&](bool second) {
    OcrService::Options o;
    o.second_readings = second;
    OcrService s(std::move(o));
    auto out = s.ocr_png_base64(base64(read_file(page.png)), std::nullopt);
    EXPECT_TRUE(out.ok()) << out.error();
    return Read{out.ok() ? std::move(*out) : OcrResult{}, s.lines_read_again(), s.line_ends_read_again()};
  };
  const Read once = read_with(false), twice = read_with(true);
  // Without the second readings both lines are misread (what makes this page a test of them).
  EXPECT_GT(nearest(once.result, whole), 0u) << all_text(once.result);
  EXPECT_GE(twice.lines, 1u);
  EXPECT_GE(twice.ends, 1u);
  EXPECT_EQ(nearest(twice.result, whole), 0u) << all_text(twice.result);
  EXPECT_LT(nearest(twice.result, start), nearest(once.result, start)) << all_text(twice.result);
  EXPECT_LT(error_rate(page.text, all_text(twice.result)), error_rate(page.text, all_text(once.result)));
  for (const auto& l : twice.result.lines)
    for (const auto& w : l.words) {  // the second readings' boxes are in the page's coordinates too
      EXPECT_GE(w.x, 0.0f);
      EXPECT_GE(w.y, 0.0f);
      EXPECT_LE(w.x + w.w, 1700.0f);
      EXPECT_LE(w.y + w.h, 2400.0f);
    }
}

TEST(OcrImage, LanguageCandidatesFallBackInOrder) {
  const std::string png = base64(read_file(english_png()));
  struct Case {
    std::optional<std::string> lang;
    std::string tessdata;  // empty: the system's folder
    std::string want_lang;
  };
  const std::string eng_only = tessdata_with({"eng.traineddata"});
  const std::vector<Case> cases{
      {std::nullopt, "", "zh-Hans"},
      {std::string("xx-Unknown"), "", "zh-Hans"},  // no data for the tag: skipped
      {std::string(" \t "), "", "zh-Hans"},        // white space only: no caller's tag
      {std::string(" en-GB "), "", "en-GB"},       // trimmed, and English data exists
      {std::nullopt, eng_only, "en-US"},           // no Chinese data: English
      {std::string("zh-CN"), eng_only, "en-US"},
  };
  for (const auto& c : cases) {
    OcrService::Options o;
    o.tessdata = c.tessdata;
    o.profile = std::vector<std::string>{};
    OcrService s(std::move(o));
    auto out = s.ocr_png_base64(png, c.lang);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->lang, c.want_lang) << c.lang.value_or("(none)") << " with " << c.tessdata;
    const auto text = folded(all_text(*out));
    EXPECT_LT(edit_distance(text, folded("Reading a scanned page line by linekeeps every word in its place.")), 4u)
        << all_text(*out);
  }
}

TEST(OcrImage, ProfileLanguagesComeLast) {
  const std::string eng_only = tessdata_with({"eng.traineddata"});
  OcrService::Options o;
  o.tessdata = temp_dir() / "no-such-tessdata";
  o.profile = std::vector<std::string>{"en-AU"};
  {
    // Without any data even the profile's language has no engine.
    OcrService s(o);
    auto out = s.ocr_png_base64(base64(read_file(english_png())), std::string("fr-FR"));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().rfind(norvane::reader::kNoEngineError, 0), 0u) << out.error();
    EXPECT_NE(out.error().find("fr-FR, zh-Hans, en-US, en-AU"), std::string::npos) << out.error();
  }
  EXPECT_EQ(norvane::reader::language_candidates(std::string(" en-US "), {"de-DE", "en-US"}),
            (std::vector<std::string>{"en-US", "zh-Hans", "en-US", "de-DE", "en-US"}));

  // The profile's languages come from the locale, as gettext reads it.
  struct Env {
    const char *language, *lc_all, *lc_messages, *lang;
    std::vector<std::string> want;
  };
  const std::vector<Env> envs{
      {"fr_FR:en", "", "", "de_DE.UTF-8", {"fr-FR", "en", "de-DE"}},
      {"", "zh_CN.UTF-8", "en_GB", "de_DE", {"zh-CN"}},
      {"", "", "en_GB.UTF-8@euro", "", {"en-GB"}},
      {"fr_FR", "C", "", "de_DE", {}},  // a C locale: LANGUAGE does not count either
      {"", "", "", "POSIX", {}},
  };
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  for (const auto& e : envs) {
    ::setenv("LANGUAGE", e.language, 1);
    ::setenv("LC_ALL", e.lc_all, 1);
    ::setenv("LC_MESSAGES", e.lc_messages, 1);
    ::setenv("LANG", e.lang, 1);
    EXPECT_EQ(norvane::reader::profile_languages(), e.want) << e.lc_all << " " << e.lang;
  }
  for (const auto& [name, v] : saved) {
    if (v) ::setenv(name, v->c_str(), 1);
    else ::unsetenv(name);
  }
  EXPECT_EQ(norvane::reader::tesseract_languages("zh-Hant-TW"), "chi_tra+eng");
  EXPECT_EQ(norvane::reader::tesseract_languages("ZH_cn"), "chi_sim+eng");
  EXPECT_EQ(norvane::reader::tesseract_languages("en"), "eng");
  EXPECT_EQ(norvane::reader::tesseract_languages("x-private"), std::nullopt);
  EXPECT_EQ(norvane::reader::tesseract_languages("123"), std::nullopt);
}

TEST(OcrImage, RefusesWhatIsNoPicture) {
  // Small files that would decode to 48 million pixels, and to a side longer than 32767 pixels.
  auto blank_png = [](int w, int h) {
    Pix* pix = pixCreate(w, h, 1);
    l_uint8* data = nullptr;
    size_t size = 0;
    pixWriteMemPng(&data, &size, pix, 0);
    std::string out(reinterpret_cast<const char*>(data), size);
    lept_free(data);
    pixDestroy(&pix);
    return out;
  };
  const std::string png = base64(read_file(english_png()));
  struct Case {
    std::string input;
    std::string error;
  };
  const std::vector<Case> cases{
      {"", "image decode failed: there is no image data"},
      {"data:image/png;base64," + png, "invalid PNG base64: invalid symbol ':' at offset 4"},
      {png.substr(0, 76) + "\n" + png.substr(76), "invalid PNG base64: invalid symbol byte 0x0a at offset 76"},
      {png.substr(0, png.size() - 1), "invalid PNG base64: invalid length"},
      {"QR==", "invalid PNG base64: invalid last symbol 'R' at offset 1"},
      {"QUJDQ===", "invalid PNG base64: invalid padding"},
      {base64("plain words, not a picture"), "image decode failed: the data is not a picture"},
      {base64(blank_png(8000, 6000)), "image too large: 8000 x 6000 pixels"},
      {base64(blank_png(40000, 2)), "image too large: 40000 x 2 pixels"},
      {png.substr(0, png.size() / 2 / 4 * 4), "image decode failed: the PNG data is damaged"},
  };
  for (const auto& c : cases) {
    auto out = shared_service().ocr_png_base64(c.input, std::nullopt);
    ASSERT_FALSE(out.ok()) << c.error;
    EXPECT_EQ(out.error().rfind(c.error, 0), 0u) << "got: " << out.error();
    // None of these is about recognition data, so the page must not send the user to install any.
    for (const char* word : {"OCR", "ocr", "language", "Language", "语言"})
      EXPECT_EQ(out.error().find(word), std::string::npos) << out.error();
  }
}

TEST(OcrImage, Base64DecoderAcceptsOnlyCanonicalText) {
  const std::vector<std::pair<const char*, std::string>> good = {
      {"", ""}, {"QQ==", "A"}, {"QUI=", "AB"}, {"QUJD+/8=", std::string("ABC\xfb\xff", 5)}};
  for (const auto& [text, bytes] : good) {
    const auto out = norvane::reader::decode_base64(text);
    ASSERT_TRUE(out.ok()) << text << ": " << out.error();
    EXPECT_EQ(*out, bytes) << text;
  }
  for (const char* bad : {"QQ", "QQ=", "Q===", "QUI", "QUJ=", "QQ==QQ==", "QU I=", "QUI-", "QUI_"})
    EXPECT_FALSE(norvane::reader::decode_base64(bad).ok()) << bad;
}

TEST(OcrImage, AcceptsOtherPictureFormatsAndTransparency) {
  const std::vector<Drawn> words{{"Scanned words on a page", 40, 70}};
  const fs::path png = render("formats.png", 700, 110, words);
  const fs::path clear = render("transparent.png", 700, 110, words, "none");
  for (const fs::path& p : {convert_to(png, "formats.jpg"), convert_to(png, "formats.bmp", {"-type", "TrueColor", "-compress", "none"}), clear}) {
    auto out = shared_service().ocr_png_base64(base64(read_file(p)), std::nullopt);
    ASSERT_TRUE(out.ok()) << p << ": " << out.error();
    EXPECT_EQ(out->width, 700u);
    EXPECT_LT(edit_distance(folded(all_text(*out)), folded(words[0].text)), 3u) << p << ": "
                                                                                      << all_text(*out);
  }
}

TEST(OcrImage, BlankPageHasNoLines) {
  const fs::path blank = temp_dir() / "blank.png";
  ASSERT_EQ(run({"convert", "-size", "600x800", "xc:white", blank.string()}), 0);
  auto out = shared_service().ocr_png_base64(base64(read_file(blank)), std::nullopt);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(out->lines.empty());
  EXPECT_EQ(out->height, 800u);
}

TEST(OcrImage, KeepsTheLibrariesQuietOnStandardError) {
  const std::string png = base64(read_file(english_png()));
  const std::string eng_only = tessdata_with({"eng.traineddata"});
  const std::string said = stderr_of([&] {
    OcrService::Options o;
    o.tessdata = eng_only;
    OcrService s(std::move(o));
    EXPECT_TRUE(s.ocr_png_base64(png, std::nullopt).ok());
    // A picture with an alpha channel makes Leptonica talk, a broken one too.
    EXPECT_TRUE(s.ocr_png_base64(base64(read_file(render("quiet.png", 300, 80, {{"quiet", 10, 50}}, "none"))),
                                 std::nullopt)
                    .ok());
    EXPECT_FALSE(s.ocr_png_base64(base64(read_file(english_png()).substr(0, 300)), std::nullopt).ok());
  });
  EXPECT_EQ(said, "");
}

TEST(OcrImage, ReusesABoundedNumberOfEngines) {
  OcrService::Options o;
  o.max_engines = 2;
  OcrService s(std::move(o));
  const std::string png = base64(read_file(english_png()));
  auto first = s.ocr_png_base64(png, std::nullopt);
  ASSERT_TRUE(first.ok());
  auto second = s.ocr_png_base64(png, std::nullopt);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(s.engines_created(), 1u);  // the second call reused the first one's engine
  EXPECT_EQ(norvane::reader::to_json(*first), norvane::reader::to_json(*second));

  std::vector<std::thread> threads;
  std::vector<std::string> texts(4);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      auto out = s.ocr_png_base64(png, std::nullopt);
      texts[i] = out ? all_text(*out) : "error: " + out.error();
    });
  for (auto& t : threads) t.join();
  for (const auto& t : texts) EXPECT_EQ(t, all_text(*first));
  EXPECT_LE(s.engines_created(), 2u);
}

TEST(OcrImage, CommandAnswersTheRecordsInDeclaredOrder) {
  norvane::Dispatcher d;  // no poster: answers arrive on the worker
  norvane::reader::register_reader_commands(d, shared_service(), 2);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<bool, std::string>> answers;
  auto call = [&](const std::string& args) {
    d.invoke_handler("ocr_image", args, [&](bool ok, const norvane::ordered_json& v, const std::string& e) {
      std::lock_guard<std::mutex> l(mu);
      answers.emplace_back(ok, ok ? vesko::jsonx::dump(v) : e);
      cv.notify_all();
    });
  };
  const std::string png = base64(read_file(english_png()));
  call("{\"pngBase64\":\"" + png + "\"}");
  call("{\"pngBase64\":\"" + png + "\",\"lang\":null}");
  call("{}");
  call("{\"pngBase64\":\"QQ==\",\"lang\":5}");
  call("{\"pngBase64\":\"%%\"}");
  {
    std::unique_lock<std::mutex> l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [&] { return answers.size() == 5; }));
  }
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers[0].second, "command ocr_image missing required key pngBase64");
  EXPECT_EQ(answers[1].second, "invalid PNG base64: invalid symbol '%' at offset 0");
  EXPECT_EQ(answers[2].second,
            "invalid args `lang` for command `ocr_image`: invalid type: integer `5`, expected a string");
  ASSERT_TRUE(answers[3].first);
  EXPECT_EQ(answers[3].second, answers[4].second);
  const std::string& text = answers[3].second;
  EXPECT_EQ(text.rfind("{\"lang\":\"zh-Hans\",\"width\":1100,\"height\":200,\"lines\":[{\"text\":\"", 0), 0u)
      << text;
  EXPECT_NE(text.find("\"words\":[{\"text\":\"keeps\",\"x\":"), std::string::npos) << text;
}

TEST(OcrImage, RecordsWriteNonFiniteCoordinatesAsNull) {
  norvane::reader::OcrLine line;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  line.text = "第一";
  line.words = {{"第", 10.5f, 20, 30, 40}, {"一", nan, 5, 10, 10}, {"行", 50, 22, nan, 30}};
  norvane::reader::fold_line_box(line);
  // The NaN left edge is ignored for the minimum; the NaN width drops only that right edge.
  EXPECT_FLOAT_EQ(line.x, 10.5f);
  EXPECT_FLOAT_EQ(line.y, 5);
  EXPECT_FLOAT_EQ(line.w, 40.5f - 10.5f);
  EXPECT_FLOAT_EQ(line.h, 60 - 5);

  norvane::reader::OcrLine lost;
  lost.words = {{"a", nan, 1, 2, 3}, {"b", nan, 4, 5, 6}};
  norvane::reader::fold_line_box(lost);
  EXPECT_EQ(lost.x, 0);
  EXPECT_EQ(lost.w, 0);
  EXPECT_EQ(lost.h, 0);
  norvane::reader::OcrLine none;
  norvane::reader::fold_line_box(none);
  EXPECT_EQ(none.y, 0);

  norvane::reader::OcrLine far;
  far.words = {{"x", -inf, 1, 0.1f, 2}};
  norvane::reader::fold_line_box(far);
  OcrResult r;
  r.lang = "zh-Hans";
  r.width = 4000000000u;
  r.height = 3;
  r.lines = {line, far};
  EXPECT_EQ(vesko::jsonx::dump(norvane::reader::to_json(r)),
            "{\"lang\":\"zh-Hans\",\"width\":4000000000,\"height\":3,\"lines\":["
            "{\"text\":\"第一\",\"x\":10.5,\"y\":5.0,\"w\":30.0,\"h\":55.0,\"words\":["
            "{\"text\":\"第\",\"x\":10.5,\"y\":20.0,\"w\":30.0,\"h\":40.0},"
            "{\"text\":\"一\",\"x\":null,\"y\":5.0,\"w\":10.0,\"h\":10.0},"
            "{\"text\":\"行\",\"x\":50.0,\"y\":22.0,\"w\":null,\"h\":30.0}]},"
            "{\"text\":\"\",\"x\":null,\"y\":1.0,\"w\":null,\"h\":2.0,\"words\":["
            "{\"text\":\"x\",\"x\":null,\"y\":1.0,\"w\":0.1,\"h\":2.0}]}]}");
}

TEST(OcrImage, ACancelledCallEndsAtOnceWithAnErrorValue) {
  // The poll says stop at its third call, and again at every later one: the call ends at once with the
  // cancelled error (a value, not an exception), without asking again and without reading further lines.
  std::atomic<int> polls{0};
  std::atomic<int> stop_at{1 << 30};
  OcrService::Options o;
  o.cancelled = [&] { return ++polls >= stop_at; };
  OcrService s(std::move(o));
  const std::string png = base64(read_file(quality_png()));
  const auto whole = s.ocr_png_base64(png, std::nullopt);  // warm: the engine exists
  ASSERT_TRUE(whole.ok()) << whole.error();
  const int polls_of_a_whole_call = polls.exchange(0);
  ASSERT_GT(polls_of_a_whole_call, 3);

  stop_at = 3;
  const auto cut = s.ocr_png_base64(png, std::nullopt);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error(), norvane::reader::kCancelledError);
  EXPECT_EQ(polls.load(), 3);  // not asked again once it said stop

  // The engine went back to the pool: the next call reads the page with it.
  polls = 0;
  stop_at = 1 << 30;
  const auto again = s.ocr_png_base64(png, std::nullopt);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(norvane::reader::to_json(*again), norvane::reader::to_json(*whole));
  EXPECT_EQ(s.engines_created(), 1u);
}

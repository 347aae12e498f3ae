/*
 * Runs the page packer as a separate program and inspects the C++ source that it writes. The
 * fixture gives each test its own temporary folder, creates input files there, starts the packer
 * through the shell and keeps its exit status and error output. The generated source is not
 * compiled: the tests search it as text, read the byte arrays back and decompress them to compare
 * with the input. Further tests cover escaped paths, an unchanged output that must keep its time
 * stamp, and bad arguments that must leave an existing output alone.
 */
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as empty, so a
// missing output shows up as a failed search rather than an error here.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces existing contents but does not create folders, so the parent folder must exist.
void write(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Single quotes keep the shell from interpreting anything inside them. A quote in the text has to
// close the string, add an escaped quote and open it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& arg) {
    std::string out = "'";
    for (const char c : arg) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Runs the packer as the build does; the result is its exit status, its error output in `err`.
class PackPages : public testing::Test {
  protected:
    void SetUp() override {
        // A random name keeps tests that run at the same time out of each other's folders.
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("ravelin-pack-" + std::to_string(random()));
        fs::create_directories(dir_);
        // The "gen" folder is deliberately not created here, so a successful run also shows that
        // the packer makes it.
        out_ = dir_ / "gen" / "page_entries.cpp";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Using the same name again overwrites the file, which is how a changed input is simulated.
    fs::path file(const std::string& name, const std::string& bytes) {
        const fs::path p = dir_ / name;
        write(p, bytes);
        return p;
    }

    int pack(const std::vector<std::string>& args) {
        std::string command = shell_quote(RAVELIN_PACK_PAGES) + " " + shell_quote(out_.string());
        for (const std::string& a : args) command += " " + shell_quote(a);
        command += " 2>" + shell_quote((dir_ / "stderr").string());
        const int status = std::system(command.c_str());
        err_ = read(dir_ / "stderr");
        // The value of std::system is a wait status and must be decoded; -1 stands for a shell
        // that did not exit normally.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The bytes of one generated array, read back from the source text.
    std::vector<std::uint8_t> packed_bytes(const std::string& source, std::size_t index) {
        // The closing "> " of the type and the "{" pin this to the definition: the table also
        // mentions kEntry1, and without the brace kEntry1 would match kEntry10.
        const std::string marker = "> kEntry" + std::to_string(index) + "{";
        std::size_t at = source.find(marker);
        EXPECT_NE(at, std::string::npos) << marker;
        const std::size_t end = source.find("};", at);
        std::vector<std::uint8_t> bytes;
        // Reads the two digits after every "0x" up to the end of the array, so "0x1b" gives 27. If
        // the marker was not found, all positions are npos and the loop does not run, leaving an
        // empty result after the recorded failure.
        for (at = source.find("0x", at); at < end; at = source.find("0x", at + 2)) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(source.substr(at + 2, 2), nullptr, 16)));
        }
        return bytes;
    }

    static std::string unbrotli(const std::vector<std::uint8_t>& stream, std::size_t size) {
        // One byte more than expected, so a stream that decodes to too much is noticed instead of
        // being cut to the right length. It also gives an empty file a buffer to decode into.
        std::string out(size + 1, '\0');
        // Holds the capacity on the way in and the number of bytes written on the way out.
        std::size_t produced = out.size();
        EXPECT_EQ(BrotliDecoderDecompress(stream.size(), stream.data(), &produced,
                                          reinterpret_cast<std::uint8_t*>(out.data())),
                  BROTLI_DECODER_RESULT_SUCCESS);
        out.resize(produced);
        return out;
    }

    fs::path dir_;
    fs::path out_;
    std::string err_;
};

TEST_F(PackPages, EachFileBecomesItsOwnStreamSortedByPath) {
    std::string css;
    for (int i = 0; i < 2000; ++i) css += ".c" + std::to_string(i) + "{margin:0}";
    // The length is given because the data contains a zero byte, at which the literal would
    // otherwise end.
    const std::string png = std::string("\x89PNG\r\n\x1a\n\0\xff", 10);
    // The arguments are not in sorted order, so the order found below must come from the packer.
    ASSERT_EQ(pack({"/js/main.js=" + file("main.js", "let x = 1;\n").string(),
                    "/css/site.css=" + file("site.css", css).string(),
                    "/images/a.png=" + file("a.png", png).string(),
                    "/empty.txt=" + file("empty.txt", "").string()}),
              0)
        << err_;
    const std::string source = read(out_);
    // Sorted: /css/site.css, /empty.txt, /images/a.png, /js/main.js.
    EXPECT_NE(source.find("{\"/css/site.css\", kEntry0, " + std::to_string(css.size()) + "}"),
              std::string::npos);
    EXPECT_NE(source.find("{\"/empty.txt\", kEntry1, 0}"), std::string::npos);
    EXPECT_NE(source.find("{\"/images/a.png\", kEntry2, 10}"), std::string::npos);
    EXPECT_NE(source.find("{\"/js/main.js\", kEntry3, 11}"), std::string::npos);
    EXPECT_NE(source.find("std::span<const PageEntry> builtin_entries()"), std::string::npos);

    const std::vector<std::uint8_t> css_stream = packed_bytes(source, 0);
    // The style sheet has 30890 bytes, so its stream must stay below 7722.
    EXPECT_LT(css_stream.size(), css.size() / 4);  // compressed, not stored
    EXPECT_EQ(unbrotli(css_stream, css.size()), css);
    EXPECT_EQ(unbrotli(packed_bytes(source, 1), 0), "");
    EXPECT_EQ(unbrotli(packed_bytes(source, 2), png.size()), png);
    EXPECT_EQ(unbrotli(packed_bytes(source, 3), 11), "let x = 1;\n");
    // Only compressed bytes are carried: no input text appears in the source.
    EXPECT_EQ(source.find(".c1999{margin:0}"), std::string::npos);
}

TEST_F(PackPages, PathsAreWrittenAsSafeLiterals) {
    ASSERT_EQ(pack({"/a \"b\"\\c?.css=" + file("x.css", "x").string()}), 0) << err_;
    // Quotes and the backslash are escaped, and the question mark is written in octal, so no
    // trigraph can arise. Three digits end an octal escape, whatever character follows.
    EXPECT_NE(read(out_).find(R"({"/a \"b\"\\c\077.css", kEntry0, 1})"), std::string::npos) << read(out_);
}

TEST_F(PackPages, UnchangedOutputIsNotRewritten) {
    const std::string arg = "/index.html=" + file("index.html", "<!DOCTYPE html>").string();
    ASSERT_EQ(pack({arg}), 0) << err_;
    // Moved back by an hour, so that a rewrite is visible even where file times are coarse.
    const auto old_time = fs::last_write_time(out_) - std::chrono::hours(1);
    fs::last_write_time(out_, old_time);
    ASSERT_EQ(pack({arg}), 0) << err_;
    EXPECT_EQ(fs::last_write_time(out_), old_time);

    file("index.html", "<!DOCTYPE html><p>neu</p>");
    ASSERT_EQ(pack({arg}), 0) << err_;
    EXPECT_NE(fs::last_write_time(out_), old_time);
    // The temporary file next to the output must be gone after a successful run.
    EXPECT_FALSE(fs::exists(out_.string() + ".tmp"));
}

struct BadArgs {
    std::string label;
    std::vector<std::string> args;  // "@" stands for an existing file
    std::string message;            // part of the error text
    friend void PrintTo(const BadArgs& c, std::ostream* os) { *os << c.label; }
};

// PackPages already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PackPagesFails : public PackPages, public testing::WithParamInterface<BadArgs> {};

TEST_P(PackPagesFails, LoudlyAndWithoutTouchingTheOutput) {
    const std::string existing = file("ok.css", "a{}").string();
    // The packer has not run yet, so the folder for the earlier output has to be made here.
    fs::create_directories(out_.parent_path());
    write(out_, "previous");
    std::vector<std::string> args;
    for (std::string a : GetParam().args) {
        // Replaces the first "@" of an argument, which is enough as no case has two in one
        // argument.
        if (const auto at = a.find('@'); at != std::string::npos) a.replace(at, 1, existing);
        args.push_back(a);
    }
    EXPECT_NE(pack(args), 0);
    EXPECT_NE(err_.find(GetParam().message), std::string::npos) << err_;
    EXPECT_EQ(read(out_), "previous");
}

std::string bad_args_name(const testing::TestParamInfo<BadArgs>& info) { return info.param.label; }

// MissingFile puts a good file before the bad one, so the packer must not touch the output until
// it has read all inputs. RootOnly gets the same message as a relative path, since "/" alone names
// no page.
INSTANTIATE_TEST_SUITE_P(
    Inputs, PackPagesFails,
    testing::Values(BadArgs{"MissingFile", {"/a.css=@", "/b.css=/nonexistent/b.css"}, "/nonexistent/b.css"},
                    BadArgs{"FolderAsFile", {"/a.css=/"}, "cannot"},
                    BadArgs{"NoEquals", {"/a.css"}, "expected /path=<file>"},
                    BadArgs{"RelativePath", {"a.css=@"}, "must start with /"},
                    BadArgs{"RootOnly", {"/=@"}, "must start with /"},
                    BadArgs{"NoFile", {"/a.css="}, "no file given"},
                    BadArgs{"Duplicate", {"/a.css=@", "/a.css=@"}, "duplicate table path /a.css"}),
    bad_args_name);

}  // namespace

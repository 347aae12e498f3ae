// The elevated update task's install: which package it installs, which it refuses and what it logs.
// Files, processes and signatures are fakes: the copy the signatures are judged on has a path of its
// own, so a check of the user's file instead of the copy fails the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "memory_files.hpp"
#include "recording_processes.hpp"
#include "update/elevated_install.hpp"
#include "util/log.hpp"

namespace ravelin::update {
namespace {

namespace fs = std::filesystem;
using testing_memory::MemoryFiles;
using testing_processes::Args;
using testing_processes::RecordingLauncher;

// The signer of this file is the measure: a package is accepted only if its signer is the same.
const fs::path kOwn = "/memory/Program Files/Ravelin/ravelin.exe";
// Joined as the program joins it, so that its text is the platform's.
const fs::path kMoved = fs::path("/memory/tmp") / "ravelin.msi";
// Differs from kMoved in folder and file name, so the events and the installer's arguments show
// which of the two files was used.
const fs::path kCopy = "/memory/protected/ravelin-update.msi";
const fs::path kLogs = "/memory/logs";
constexpr const char* kOurs = "CN=MERVAK Code Signing, O=MERVAK";
constexpr const char* kOther = "CN=Someone Else";

// Answers for signatures, the protected copy and the package version from plain members, and
// writes one list of events. A shared list is needed because the tests check the order across
// calls, such as copying before the package is judged.
class FakeSigning : public platform::CodeSigning {
  public:
    // The value is a Result, so a file can have a signer or a failure text of its own, as a file
    // changed after signing does.
    std::map<fs::path, Result<platform::Signer>> signers;  // absent: "it carries no signature"
    // When set, no copy can be made and this text is the reason given.
    std::optional<std::string> copy_failure;
    std::optional<std::string> version = "1.3.0";
    std::vector<std::string> events;  // "judged <file>", "copied <from>", "kept", "removed": their order

    Result<platform::Signer> signer(const fs::path& file) override {
        events.push_back("judged " + file.generic_string());
        const auto it = signers.find(file);
        if (it == signers.end()) return fail("it carries no signature (0x800B0100)");
        return it->second;
    }
    // The event is added before the failure is looked at, so "copied" means attempted. A
    // successful copy is only an object that reports kCopy; no file appears in MemoryFiles.
    Result<std::unique_ptr<platform::ProtectedCopy>> protected_copy(const fs::path& file) override {
        events.push_back("copied " + file.generic_string());
        if (copy_failure) return fail(*copy_failure);
        return std::unique_ptr<platform::ProtectedCopy>(std::make_unique<Copy>(*this));
    }
    std::optional<std::string> package_version(const fs::path&) override { return version; }

  private:
    // Stands for the lifetime of the protected file: unless keep() was called, destroying the
    // object counts as removing the copy.
    class Copy : public platform::ProtectedCopy {
      public:
        explicit Copy(FakeSigning& owner) : owner_(owner) {}
        ~Copy() override {
            // Recording it in the destructor covers each way out of the install, early returns
            // included.
            if (!kept_) owner_.events.push_back("removed");
        }
        const fs::path& path() const override { return kCopy; }
        void keep() override {
            kept_ = true;
            owner_.events.push_back("kept");
        }

      private:
        // A reference to the fake itself, so a copy must not outlive the FakeSigning that made it.
        FakeSigning& owner_;
        bool kept_ = false;
    };
};

// The members are public because the table's arrange functions reach them through an
// ElevatedInstall reference. Each test is a derived class and could not use protected members that
// way.
class ElevatedInstall : public ::testing::Test {
  public:
    // Sets up the state in which only the package's signature is lacking: the program is signed
    // and a package lies at kMoved, but kCopy has no signer. A test that expects an install has to
    // add one.
    void SetUp() override {
        log::set_sink([this](std::string_view line) { lines_.emplace_back(line); });
        launcher_.own = kOwn;
        launcher_.system = "C:\\Windows\\system32";
        signing_.signers.emplace(kOwn, platform::Signer{kOurs});
        files_.add_file(kMoved, "package");
    }
    // The sink captured this fixture, so it is taken away before lines_ is destroyed; a later log
    // line would otherwise write into a dead object.
    void TearDown() override { log::set_sink({}); }
    // GoogleTest calls SetUp() once per test and not per table row, so a test with a table uses
    // this to give each row fresh fakes and an empty log.
    void start_over() {
        launcher_ = RecordingLauncher{};
        signing_ = FakeSigning{};
        files_ = MemoryFiles{};
        lines_.clear();
        SetUp();
    }

    int install() {
        return install_moved_package({.processes = launcher_,
                                      .files = files_,
                                      .signing = signing_,
                                      .mode = InstallMode::passive,
                                      .installer_log_folder = kLogs});
    }
    std::string log_text() const {
        std::string text;
        for (const auto& line : lines_) text += line + "\n";
        return text;
    }

    RecordingLauncher launcher_;
    MemoryFiles files_;
    FakeSigning signing_;
    std::vector<std::string> lines_;
};

// Fixes the whole successful path: the program and the copy are judged in turn, the installer is
// started on the copy and not waited for, the copy is kept and the moved package is gone.
TEST_F(ElevatedInstall, StartsTheInstallerOnTheProtectedCopyOfAPackageSignedByTheProgramsSigner) {
    signing_.signers.emplace(kCopy, platform::Signer{kOurs});

    EXPECT_EQ(install(), 0);

    ASSERT_EQ(launcher_.started.size(), 1u);
    EXPECT_EQ(launcher_.started[0].program, "C:\\Windows\\system32\\msiexec.exe");
    // The path after "/i" has to be the copy, the file whose signature was judged. The name of the
    // log that follows "/l*v" contains the package's version.
    EXPECT_EQ(launcher_.started[0].args, (Args{"/i", kCopy.string(), "/passive", "/promptrestart", "/l*v",
                                               (kLogs / "msiexec-1.3.0.log").string()}));
    EXPECT_TRUE(launcher_.ran.empty())
        << "waiting for the installer keeps this program in use while it is replaced";
    // Copied before anything is judged; left for the installer, which reads it after this process ended.
    EXPECT_EQ(signing_.events, (std::vector<std::string>{"judged " + kOwn.generic_string(),
                                                         "copied " + kMoved.generic_string(),
                                                         "judged " + kCopy.generic_string(), "kept"}));
    EXPECT_FALSE(files_.files.contains(kMoved)) << "the package is left for the task to find again";
    // The expected text goes through log::clean() too, so that paths and quotes are compared in
    // the form the log holds them.
    EXPECT_NE(log_text().find(log::clean("the Windows Installer was started on " + kCopy.string() +
                                         ", signed by \"" + kOurs +
                                         "\"; its log: " + (kLogs / "msiexec-1.3.0.log").string())),
              std::string::npos)
        << log_text();
}

TEST_F(ElevatedInstall, RefusesAndLogsWhy) {
    // Each row changes one thing in the prepared state and names the text that must be logged for
    // it.
    struct Case {
        const char* what;
        std::function<void(ElevatedInstall&)> arrange;
        std::string logged;
        // Whether kMoved is absent afterwards. It stays only when the program itself is unsigned;
        // a package that was refused is removed, so that it is not found again.
        bool package_gone;
        // Whether a copy was really made and so has to be removed again. This is false when the
        // attempt to copy failed.
        bool copied;
    };
    const std::vector<Case> cases = {
        {"the program itself is unsigned", [](ElevatedInstall& t) { t.signing_.signers.erase(kOwn); },
         kOwn.string() +
             " has no valid signature (it carries no signature (0x800B0100)), so no package can be "
             "checked against it",
         false, false},
        {"no package was moved", [](ElevatedInstall& t) { t.files_.files.erase(kMoved); },
         "there is no update package at " + kMoved.string(), true, false},
        {"the copy cannot be made", [](ElevatedInstall& t) { t.signing_.copy_failure = "Access is denied."; },
         "could not be copied from " + kMoved.string() + ": Access is denied.", true, false},
        {"an unsigned package", [](ElevatedInstall&) {},
         "from " + kMoved.string() + " is refused: it carries no signature (0x800B0100)", true, true},
        {"a package changed after signing",
         [](ElevatedInstall& t) {
             t.signing_.signers.emplace(kCopy,
                                        fail("its content was changed after it was signed (0x80096010)"));
         },
         "is refused: its content was changed after it was signed (0x80096010)", true, true},
        {"a package of another signer",
         [](ElevatedInstall& t) { t.signing_.signers.emplace(kCopy, platform::Signer{kOther}); },
         std::string("is refused: it is signed by \"") + kOther + "\", this program by \"" + kOurs + "\"",
         true, true},
        // What the user's folder holds is never judged: only the copy that nobody else can change.
        {"the user's file is signed, the copy is not",
         [](ElevatedInstall& t) { t.signing_.signers.emplace(kMoved, platform::Signer{kOurs}); },
         "is refused: it carries no signature", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The reset has to come before arrange(), since it would undo the row's change; the rows
        // that erase something also rely on what SetUp() has just put there.
        start_over();
        c.arrange(*this);

        EXPECT_EQ(install(), 1);

        EXPECT_TRUE(launcher_.started.empty()) << launcher_.started.front();
        const auto& events = signing_.events;
        // A refusal must not keep the copy, and must remove it exactly once if it was made.
        EXPECT_EQ(std::count(events.begin(), events.end(), "kept"), 0);
        EXPECT_EQ(std::count(events.begin(), events.end(), "removed"), c.copied ? 1 : 0);
        EXPECT_NE(log_text().find("elevated update, nothing installed: "), std::string::npos) << log_text();
        EXPECT_NE(log_text().find(log::clean(c.logged)), std::string::npos) << log_text();
        EXPECT_EQ(files_.files.contains(kMoved), !c.package_gone);
    }
}

TEST_F(ElevatedInstall, AnInstallerThatCannotStartInstallsNothing) {
    signing_.signers.emplace(kCopy, platform::Signer{kOurs});
    // The package passes its signature check here, so the start of the installer is the only step
    // that can fail.
    launcher_.can_start["C:\\Windows\\system32\\msiexec.exe"] = false;

    EXPECT_EQ(install(), 1);
    // The copy is given up when no installer will read it, so keep() must not be called before the
    // start has succeeded.
    EXPECT_EQ(signing_.events.back(), "removed");
    EXPECT_NE(
        log_text().find("elevated update, nothing installed: the Windows Installer could not be started"),
        std::string::npos)
        << log_text();
}

// The version only serves to name the log, so a missing one does not stop the install. Neither
// does "../x", which would lead out of the log folder if it were put into the name; both give
// "unknown".
TEST_F(ElevatedInstall, APackageWithoutAReadableVersionStillGetsItsLog) {
    signing_.signers.emplace(kCopy, platform::Signer{kOurs});
    for (const std::optional<std::string>& version :
         {std::optional<std::string>{}, std::optional<std::string>{"../x"}}) {
        launcher_.started.clear();
        signing_.version = version;
        // A successful install takes the package away, so the second round needs a new one. The
        // list of started programs is cleared for the same reason: it has to hold one entry per
        // round.
        files_.add_file(kMoved, "package");
        install();
        ASSERT_EQ(launcher_.started.size(), 1u);
        EXPECT_EQ(launcher_.started[0].args.back(), (kLogs / "msiexec-unknown.log").string());
    }
}

}  // namespace
}  // namespace ravelin::update

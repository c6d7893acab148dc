// Kestrel and Plover as a packager and a newcomer meet them: --help and --version with no
// display and no Kestrel.ini, cmake --install under a prefix, and the Debian package unpacked
// with dpkg -x into a scratch root and run from there.

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kVersion = KESTREL_VERSION_TEXT;

// Wraps text in single quotes so that the shell takes it as one literal word. A single quote
// inside closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& text)
{
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A file that cannot be opened gives an empty string, the same as an empty file, so callers that
// need the difference must check for existence.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ProcessResult {
    int status = -1;  // exit status, or -1 when it did not exit
    std::string out;
    std::string err;
};

// Runs a shell command line in folder `dir` with no display; standard input is empty.
ProcessResult runCommand(const std::string& dir, const std::string& command, const std::string& input = "")
{
    // Both helper files live in the folder the command runs in and are overwritten by each call,
    // so two calls must not run in the same folder at once.
    const std::string err = dir + "/.stderr";
    const std::string in = dir + "/.stdin";
    // The temporary stream is destroyed at the end of this statement, which writes out and closes
    // the file before the shell opens it.
    std::ofstream(in) << input;
    // The redirections belong to the last command of the line. The argument should therefore be
    // one simple command: in a pipeline only the last part would get this input and error file.
    const std::string full =
        "cd " + quote(dir) + " && env -u DISPLAY " + command + " <" + quote(in) + " 2>" + quote(err);
    ProcessResult result;
    // popen delivers standard output alone, which is why standard error takes the way through a
    // file. If popen fails, status keeps its initial -1.
    if (FILE* p = popen(full.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) result.out.append(buffer, n);
        // The pipe is read to its end first, so the child cannot block on a full pipe while pclose
        // waits for it. pclose returns a wait status, from which the exit code still has to be
        // unpacked.
        const int status = pclose(p);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    result.err = readFile(err);
    return result;
}

class ScratchFolder : public TempFolder {
public:
    ScratchFolder() : TempFolder("kestrel-install-") {}
};

// --help and --version of both programs, in an empty folder without a display.
void expectOptions(const std::string& kestrel, const std::string& plover)
{
    // A failed ASSERT leaves only this helper, and the calling test goes on. The folder
    // deliberately holds no Kestrel.ini, so these options have to work without one.
    ScratchFolder empty;
    ASSERT_FALSE(empty.path().empty());
    // The help of both programs must name this full path, which shows that they look for the
    // settings in the folder they are started from.
    const std::string iniPath = empty.path() + "/Kestrel.ini";
    struct Case {
        std::string command;
        int status;
        std::vector<std::string> outHas;  // the whole output when exact is set
        bool exact;
    };
    // For exact cases the first string is the whole output, and for the others each string must
    // occur somewhere in it. Exact cases therefore carry one string only.
    const Case cases[] = {
        {quote(kestrel) + " --version", 0, {"Kestrel " + kVersion + "\n"}, true},
        {quote(plover) + " --version", 0, {"Plover " + kVersion + "\n"}, true},
        {quote(kestrel) + " --help",
         0,
         {"Usage: Kestrel", iniPath, "CAM_CON", "PORT", "MAXDATASIZE", "GROUP", "[MARKER]",
          "Kestrel: cannot start: ", "DISPLAY", "rtsp://", "BIND_RETRY"},
         false},
        // With no display Kestrel says so itself, before the window toolkit could.
        {quote(kestrel),
         1,
         {"Kestrel: cannot start: no display: DISPLAY is not set (start Kestrel in the desktop session, or set "
          "DISPLAY, e.g. DISPLAY=:0 Kestrel)\n"},
         true},
        {quote(kestrel) + " -display :99 -h", 0, {"Usage: Kestrel"}, false},
        {quote(plover) + " --help", 0, {"Usage: Plover", iniPath, "PORT", "MAXDATASIZE", "TTL", "multicast"}, false},
        {quote(plover) + " -h", 0, {"Usage: Plover"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const ProcessResult r = runCommand(empty.path(), c.command);
        EXPECT_EQ(r.status, c.status) << r.err;
        // This holds for the refused start without a display as well: its message is expected on
        // standard output, with status 1 and nothing on standard error.
        EXPECT_EQ(r.err, "");
        // The EXPECT macros are built so that this else still belongs to the if written here, not
        // to one inside the macro.
        if (c.exact) EXPECT_EQ(r.out, c.outHas[0]);
        else
            for (const std::string& part : c.outHas)
                EXPECT_NE(r.out.find(part), std::string::npos) << "no '" << part << "' in:\n" << r.out;
    }
    // Plover takes no other argument, and says so.
    const ProcessResult bad = runCommand(empty.path(), quote(plover) + " --colour");
    // Unlike Kestrel's refusal above, a wrong argument gives status 2 and its message on standard
    // error, with standard output left empty.
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("unknown argument '--colour'"), std::string::npos) << bad.err;
    // Checked after all the runs: none of them may have created a settings file as a side effect.
    EXPECT_FALSE(fs::exists(iniPath));
}

// The installed Plover really runs: settings, host prompt, main menu, the end on 9.
void expectPloverRuns(const std::string& plover)
{
    ScratchFolder folder;
    std::ofstream(folder.path() + "/Kestrel.ini") << "[MARKER]\nNUM=1\n[MESSAGE]\nNUM=1\n[NETWORK]\nPORT=9\n";
    const ProcessResult r = runCommand(folder.path(), "env LC_ALL=C.UTF-8 " + quote(plover), "127.0.0.1\n9\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Input comes from a file and is not echoed, so the menu text follows the host prompt
    // directly, without the line break a user's Enter would show. The comparison covers the whole
    // output, so any extra line fails it.
    EXPECT_EQ(r.out, " input send hostname :コマンドライン入力：０　ファイル入力：１\n処理内容は…（終了：９）");
}

// What a technician finds beside the programs under root (".../usr"): the user service, the
// manual pages (when they were made) and the documentation, whose relative links all resolve in
// the installed copy.
void expectDocsManualsAndService(const std::string& root, bool manuals)
{
    EXPECT_TRUE(fs::exists(root + "/lib/systemd/user/kestrel@.service"));
    // The manual pages are optional in a plain build, so the caller decides whether their absence
    // is a failure.
    if (manuals) {
        for (const char* program : {"Kestrel", "Plover", "boardlearn", "camparam", "demoassets", "markerdetect",
                                    "markerprinter", "mqopreview", "patternmaker", "scenerender"})
            EXPECT_TRUE(fs::exists(root + "/share/man/man1/" + program + ".1.gz")) << program;
    }
    const fs::path doc = root + "/share/doc/kestrel";
    for (const char* file :
         {"README.md", "docs/settings.md", "docs/exhibition.md", "tools/README.md", "tools/scenerender/README.md"})
        EXPECT_TRUE(fs::exists(doc / file)) << file;
    // Group 1 is the link target up to a '#', and group 2 the fragment: (settings.md#port) gives
    // settings.md. A link to a heading in the same page, such as (#port), has no target and does
    // not match.
    const std::regex link(R"re(\]\(([^)#\s]+)(#[^)]*)?\))re");
    int links = 0;
    for (const auto& entry : fs::recursive_directory_iterator(doc)) {
        if (entry.path().extension() != ".md") continue;
        const std::string text = readFile(entry.path().string());
        for (auto m = std::sregex_iterator(text.begin(), text.end(), link); m != std::sregex_iterator(); ++m) {
            const std::string target = (*m)[1].str();
            // Web and mail addresses are skipped, as only relative links can be checked against
            // the installed tree.
            if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) continue;
            ++links;
            // A target is resolved from the folder of the page that holds it: ../README.md in
            // docs/settings.md means README.md at the top of the documentation.
            EXPECT_TRUE(fs::exists(entry.path().parent_path() / target))
                << fs::relative(entry.path(), doc).string() << " links to " << target << ", not installed";
        }
    }
    // Guards against a pattern that matches nothing, with which the loop would pass without
    // checking a link.
    EXPECT_GT(links, 10);
}

TEST(ProgramOptions, HelpAndVersionNeedNoDisplayAndNoSettings) { expectOptions(KESTREL_PROGRAM, PLOVER_PROGRAM); }

TEST(ProgramOptions, EveryToolAnswersVersion)
{
    ScratchFolder empty;
    const std::string list = KESTREL_TOOL_PATHS;  // name=path,name=path,...
    int tools = 0;
    for (std::size_t at = 0; at < list.size();) {
        // For "a=/x,b=/y" the first comma is at 4, giving "a=/x" and the next start 5. Then find
        // returns npos, substr takes the rest, "b=/y", and at becomes the list's size, which ends
        // the loop.
        const std::size_t end = list.find(',', at);
        const std::string entry = list.substr(at, end - at);
        at = end == std::string::npos ? list.size() : end + 1;
        const std::size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = entry.substr(0, eq);
        const ProcessResult r = runCommand(empty.path(), quote(entry.substr(eq + 1)) + " --version");
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        // The name in the build's list must be the name the tool prints for itself.
        EXPECT_EQ(r.out, name + " " + kVersion + "\n");
        ++tools;
    }
    // An exact count, so a tool added to or dropped from the list requires a change here.
    EXPECT_EQ(tools, 7);
}

TEST(Install, CmakeInstallPutsProgramsToolsAndTheDemoRecipeUnderThePrefix)
{
    ScratchFolder prefix;
    // cmake --install copies what is already built and does not build anything itself. The /usr
    // under the prefix gives the same layout as the unpacked package, so both tests share the
    // helpers.
    const ProcessResult install = runCommand(
        prefix.path(), "cmake --install " + quote(KESTREL_BINARY_DIR) + " --prefix " + quote(prefix.path() + "/usr"));
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    const std::string root = prefix.path() + "/usr";
    for (const char* file :
         {"bin/Kestrel", "bin/Plover", "bin/patternmaker", "bin/markerprinter", "bin/camparam", "bin/markerdetect",
          "bin/scenerender", "bin/demoassets", "bin/mqopreview", "bin/boardlearn", "share/kestrel/demo/Kestrel.ini",
          "share/kestrel/demo/script.txt", "share/kestrel/demo/scene.txt", "share/kestrel/demo/make_assets.sh",
          "share/doc/kestrel/README.md"}) {
        EXPECT_TRUE(fs::exists(root + "/" + file)) << file;
    }
    expectOptions(root + "/bin/Kestrel", root + "/bin/Plover");
    expectPloverRuns(root + "/bin/Plover");
    // Manual pages are demanded only when the build folder has Kestrel's.
    expectDocsManualsAndService(root, fs::exists(std::string(KESTREL_BINARY_DIR) + "/man/Kestrel.1.gz"));
}

TEST(Package, DebianPackageUnpacksAndRunsFromAScratchRoot)
{
    std::string deb;
    for (const auto& entry : fs::directory_iterator(KESTREL_BINARY_DIR)) {
        const std::string name = entry.path().filename().string();
        // The underscore after the version keeps a longer version from matching: for 1.2 a package
        // named kestrel_1.20_... is not taken.
        if (name.rfind("kestrel_" + kVersion + "_", 0) == 0 && entry.path().extension() == ".deb")
            deb = entry.path().string();
    }
    // A build without a package skips this test instead of failing it.
    if (deb.empty())
        GTEST_SKIP() << "no kestrel_" << kVersion << "_*.deb in " << KESTREL_BINARY_DIR
                     << ": bash scripts/package.sh makes it (scripts/test.sh does so before the tests)";

    ScratchFolder scratch;
    const ProcessResult fields =
        runCommand(scratch.path(), "dpkg-deb -f " + quote(deb) + " Package Version Architecture Depends");
    ASSERT_EQ(fields.status, 0) << fields.err;
    // dpkg-deb prints one "Name: value" line for each field asked for. The line feed in the
    // expected text makes the value match to its end, not only its beginning.
    EXPECT_NE(fields.out.find("Package: kestrel\n"), std::string::npos) << fields.out;
    EXPECT_NE(fields.out.find("Version: " + kVersion + "\n"), std::string::npos) << fields.out;
    // The libraries the programs link, as found by dpkg-shlibdeps.
    for (const char* dependency : {"libc6", "libstdc++6", "libglut", "libopengl0", "libpng16-16", "libjpeg62-turbo",
                                   "libfreetype6", "libfontconfig1", "libopencv-core", "libopencv-videoio"}) {
        EXPECT_NE(fields.out.find(dependency), std::string::npos) << dependency << " missing from:\n" << fields.out;
    }

    const std::string root = scratch.path() + "/root";
    // dpkg -x only unpacks the files: it registers nothing with the system, runs no maintainer
    // scripts and needs no root rights for a scratch folder.
    const ProcessResult unpack = runCommand(scratch.path(), "dpkg -x " + quote(deb) + " " + quote(root));
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    const ProcessResult version = runCommand(scratch.path(), quote(root + "/usr/bin/Kestrel") + " --version");
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "Kestrel " + kVersion + "\n");
    const ProcessResult help = runCommand(scratch.path(), quote(root + "/usr/bin/Plover") + " --help");
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("Usage: Plover"), std::string::npos) << help.out;
    for (const char* file : {"usr/bin/patternmaker", "usr/bin/scenerender", "usr/share/kestrel/demo/make_assets.sh",
                             "usr/share/kestrel/demo/Kestrel.ini"})
        EXPECT_TRUE(fs::exists(root + "/" + file)) << file;
    expectPloverRuns(root + "/usr/bin/Plover");
    // Here the manual pages are required, since a package without them is incomplete.
    expectDocsManualsAndService(root + "/usr", true);
}

}  // namespace

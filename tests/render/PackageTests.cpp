// The Debian package, built with cpack from this build tree into a scratch
// folder and unpacked there with dpkg-deb (no root needed).
#include "../CommandRunner.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
    // What this test is built for, as the package and the VST3 bundle name it,
    // and the ELF machine number its binaries carry.
   #if defined (__x86_64__)
    constexpr const char* debianArchitecture = "amd64";
    // The folder name under Contents/ in the VST3 bundle that holds the binary for this processor.
    constexpr const char* vst3Architecture = "x86_64-linux";
    constexpr int elfMachine = 62;
   #elif defined (__aarch64__)
    constexpr const char* debianArchitecture = "arm64";
    constexpr const char* vst3Architecture = "aarch64-linux";
    constexpr int elfMachine = 183;
   #else
    #error "Name this processor's Debian architecture, VST3 folder and ELF machine here"
   #endif

    using sorvane::test::CommandResult;

    // stdout and stderr together in `out`, as a person at a terminal reads them.
    CommandResult capture (const std::vector<std::string>& command, const sorvane::test::CommandOptions& given = {})
    {
        // The message() call in the prefix script writes to stderr, and build logs mix both
        // streams, so each command's output is collected into `out`.
        auto options = given;
        options.errorIntoOutput = true;
        return sorvane::test::runCommand (command, options);
    }

    // e_machine from an ELF file's header, or -1 if it is not one.
    int elfMachineOf (const fs::path& path)
    {
        // Only 20 bytes are needed: the magic number sits at offsets 0 to 3 and e_machine at
        // offsets 18 and 19.
        std::ifstream file (path, std::ios::binary);
        unsigned char header[20] {};
        file.read (reinterpret_cast<char*> (header), sizeof header);

        // A file shorter than 20 bytes leaves the stream failed, so it gives -1 like any non-ELF
        // file.
        if (! file || header[0] != 0x7f || header[1] != 'E' || header[2] != 'L' || header[3] != 'F')
            return -1;

        // The low byte is read first, which is the byte order of ELF files for both architectures
        // named above.
        return header[18] | (header[19] << 8);
    }

    std::string trimmed (std::string text)
    {
        // The cast to unsigned char keeps std::isspace defined for chars with the high bit set;
        // only trailing whitespace, such as the newline after command output, is removed.
        while (! text.empty() && std::isspace ((unsigned char) text.back()))
            text.pop_back();

        return text;
    }

    // One .deb, built once. It packs what `cmake --install` lays down
    // at the package's own prefix: cpack's usual install step would first
    // rebuild the whole tree, test suites and all, from inside a test.
    class DebianPackage : public ::testing::Test
    {
    protected:
        // Failures here are only recorded (log, deb, unpacked), and SetUp reports them in every
        // test together with the log.
        static void SetUpTestSuite()
        {
            const std::string build = SORVANE_BINARY_DIR;
            const auto config = build + "/CPackConfig.cmake";
            // The process id keeps concurrent runs apart; remove_all clears anything left by an
            // earlier run that had the same id.
            scratch = fs::temp_directory_path() / ("sorvane-package-test-" + std::to_string (::getpid()));
            fs::remove_all (scratch);
            fs::create_directories (scratch / "stage");

            // Running the generated CPack config in cmake -P prints the install prefix the package
            // uses, so staging puts files under the same prefix.
            std::ofstream (scratch / "prefix.cmake") << "include (\"" << config << "\")\nmessage (\"${CPACK_PACKAGING_INSTALL_PREFIX}\")\n";
            const auto prefix = trimmed (capture ({ SORVANE_CMAKE, "-P", (scratch / "prefix.cmake").string() }).out);

            sorvane::test::CommandOptions staged;
            staged.environment.push_back ({ "DESTDIR", (scratch / "stage").string() });
            // With DESTDIR set, files land in stage/<prefix>/... instead of on the live system.
            const auto install = capture ({ SORVANE_CMAKE, "--install", build, "--prefix", prefix }, staged);
            // An empty CPACK_INSTALL_CMAKE_PROJECTS turns off cpack's own install step, and
            // CPACK_INSTALLED_DIRECTORIES "stage;/" packs the staged tree at the package root; -B
            // puts the .deb in scratch.
            const auto pack = capture ({ SORVANE_CPACK, "-G", "DEB", "--config", config, "-B", scratch.string(),
                                         "-D", "CPACK_INSTALL_CMAKE_PROJECTS=", "-D", "CPACK_INSTALLED_DIRECTORIES=" + (scratch / "stage").string() + ";/" });
            log = install.out + pack.out;

            // If cpack names the file otherwise, fs::exists fails and every test stops in SetUp
            // with the log.
            deb = scratch / ("sorvane_" + std::string (SORVANE_VERSION) + "_" + debianArchitecture + ".deb");

            if (install.exitCode == 0 && pack.exitCode == 0 && fs::exists (deb))
            {
                fs::create_directories (scratch / "root");
                // Extraction runs only when a .deb exists, and unpacked stays false if dpkg-deb
                // fails.
                unpacked = capture ({ "dpkg-deb", "-x", deb.string(), (scratch / "root").string() }).exitCode == 0;
            }
        }

        static void TearDownTestSuite()   { fs::remove_all (scratch); }

        void SetUp() override
        {
            ASSERT_TRUE (fs::exists (deb)) << deb << " was not made:\n" << log;
            ASSERT_TRUE (unpacked);
        }

        // dpkg-deb -f prints one control field's value, and the trailing newline is trimmed for
        // comparison.
        static std::string field (const std::string& name)
        {
            return trimmed (capture ({ "dpkg-deb", "-f", deb.string(), name }).out);
        }

        // Shared by every test in the suite; set once in SetUpTestSuite.
        static inline fs::path scratch, deb;
        static inline std::string log;
        static inline bool unpacked = false;
    };
}

TEST_F (DebianPackage, InstallsEveryFileWhereItBelongsAndNamesItsDependencies)
{
    struct Expected
    {
        std::string path;
        bool executable;
        bool machineCode;
    };

    for (const auto& e : { Expected { "usr/lib/vst3/Sorvane.vst3/Contents/" + std::string (vst3Architecture) + "/Sorvane.so", false, true },
                           Expected { "usr/lib/lv2/Sorvane.lv2/libSorvane.so", false, true },
                           Expected { "usr/lib/lv2/Sorvane.lv2/manifest.ttl", false, false },
                           Expected { "usr/lib/lv2/Sorvane.lv2/dsp.ttl", false, false },
                           Expected { "usr/lib/lv2/Sorvane.lv2/presets.ttl", false, false },
                           Expected { "usr/share/vst3/presets/Sorvane Audio/Sorvane/Vocal Air.vstpreset", false, false },
                           Expected { "usr/share/vst3/presets/Sorvane Audio/Sorvane/Obvious Grit.vstpreset", false, false },
                           Expected { "usr/bin/sorvane-render", true, true } })
    {
        const auto path = scratch / "root" / e.path;
        EXPECT_TRUE (fs::is_regular_file (path)) << e.path;

        // others_exec means any user, not just the owner, can run the program.
        if (e.executable)
            EXPECT_NE (fs::status (path).permissions() & fs::perms::others_exec, fs::perms::none) << e.path;

        if (e.machineCode)
            EXPECT_EQ (elfMachineOf (path), elfMachine) << e.path << " is not built for " << debianArchitecture;
    }

    // Nothing outside /usr, and no /usr/local inside it.
    const auto listing = capture ({ "dpkg-deb", "-c", deb.string() });
    ASSERT_EQ (listing.exitCode, 0) << listing.out;

    // A final line without a newline gives npos, which ends the loop after that line.
    for (std::size_t start = 0; start < listing.out.size();)
    {
        const auto end = listing.out.find ('\n', start);
        const auto line = listing.out.substr (start, end - start);
        start = end == std::string::npos ? listing.out.size() : end + 1;

        // The name starts at the first "./" in the tar-style listing line; a line without one is
        // checked whole and so fails the prefix test.
        const auto name = line.substr (line.find ("./") == std::string::npos ? 0 : line.find ("./"));

        // The root and usr directory entries are parents of everything else and are not files to
        // check.
        if (name == "./" || name == "./usr/")
            continue;

        // rfind with position 0 returns 0 only when the name starts with "./usr/".
        EXPECT_EQ (name.rfind ("./usr/", 0), 0u) << line;
        EXPECT_EQ (name.find ("/usr/local"), std::string::npos) << line;
    }

    EXPECT_EQ (field ("Package"), "sorvane");
    EXPECT_EQ (field ("Architecture"), debianArchitecture);
    EXPECT_EQ (field ("Version"), SORVANE_VERSION);
    EXPECT_EQ (field ("Maintainer"), "Sorvane Audio <support@sorvane.audio>");
    EXPECT_EQ (field ("Section"), "sound");

    // From dpkg-shlibdeps: libc and the renderer's FLAC codec at least.
    const auto depends = field ("Depends");
    // A substring match allows any version constraint that dpkg-shlibdeps attaches.
    EXPECT_NE (depends.find ("libc6"), std::string::npos) << depends;
    EXPECT_NE (depends.find ("libflac"), std::string::npos) << depends;
}

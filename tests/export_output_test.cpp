// write_export on real directories: what it leaves, what it replaces and what it refuses, and
// every file operation failed in turn.
#include <cerrno>
#include <map>

#include "export/export.h"
#include "support.h"

namespace tonerom {
namespace {

using test::bytes;
namespace fs = std::filesystem;

// Every file of a directory (no folders expected) and its bytes.
std::map<std::string, bytes> contents(const fs::path& dir) {
    std::map<std::string, bytes> files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = test::read_file(entry.path());
    return files;
}

class ExportOutput : public ::testing::Test {
  protected:
    void export_to(const fs::path& dir, std::uint16_t q, std::uint32_t seed = 3) {
        const bytes stream = test::audio_like_samples(16 * std::size_t{q} + 1, seed);
        const export_sound sound{"tada", {0, q}};
        write_export(os, dir.string(), "tada", stream, std::span(&sound, 1), 15);
    }
    test::scratch_dir scratch;
    test::test_platform os;
};

TEST_F(ExportOutput, WritesTheFilesWithNoMachinePath) {
    export_to(scratch / "out", 600);
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{"out"});
    const auto files = contents(scratch / "out");
    EXPECT_EQ(files.size(), 10u);  // two banks, the include file, six sources, the marker
    const std::string path = scratch.path().string();
    for (const auto& [name, data] : files)
        EXPECT_EQ(std::string(data.begin(), data.end()).find(path), std::string::npos) << name;
}

TEST_F(ExportOutput, ReplacesAnEarlierExportWhole) {
    export_to(scratch / "out", 1100);
    test::write_file(scratch / "out" / "example.nes", bytes(100, 1));  // built there by make
    export_to(scratch / "out/", 100, 4);
    const auto files = contents(scratch / "out");
    EXPECT_EQ(files.count("tada-00.bin"), 1u);
    for (const char* stale : {"tada-01.bin", "tada-02.bin", "example.nes"})
        EXPECT_EQ(files.count(stale), 0u) << stale;
    EXPECT_EQ(files.at("tada-00.bin").size(), 1601u);
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{"out"});
}

TEST_F(ExportOutput, RefusesWhatIsNotAnEarlierExport) {
    fs::create_directory(scratch / "mine");
    test::write_file(scratch / "mine" / "notes.txt", bytes{'h', 'i'});
    test::write_file(scratch / "file", bytes{1, 2, 3});
    fs::create_directories(scratch / "nested" / "sub");
    test::write_file(scratch / "nested" / export_marker, bytes{});
    for (const char* target : {"mine", "file", "nested"}) {
        SCOPED_TRACE(target);
        const auto before = scratch.entries();
        try {
            export_to(scratch / target, 10);
            ADD_FAILURE() << "exported over " << target;
        } catch (const unhandled_error& error) {
            EXPECT_EQ(error.message, "Path/File access error");
        }
        EXPECT_EQ(scratch.entries(), before);
    }
    EXPECT_EQ(contents(scratch / "mine").size(), 1u);
    EXPECT_EQ(test::read_file(scratch / "file"), (bytes{1, 2, 3}));
}

// Each operation of an export over an earlier one fails in turn: a failure that ends the run
// leaves the earlier export as it was and nothing beside it; one the export ignores (removing
// the earlier export's files once the new one is in place) leaves the new one.
TEST_F(ExportOutput, AFailedOperationLeavesTheEarlierExport) {
    export_to(scratch / "out", 1100);
    const auto earlier = contents(scratch / "out");
    export_to(scratch / "new", 700, 9);
    const auto later = contents(scratch / "new");
    fs::remove_all(scratch / "new");
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        long count = 0;
        std::string failed, failed_path;
        os.fault = [&](std::string_view op, const std::string& path) {
            if (++count != n) return 0;
            failed = op;
            failed_path = path;
            return EIO;
        };
        try {
            export_to(scratch / "out", 700, 9);
        } catch (const unhandled_error& error) {
            EXPECT_EQ(error.message,
                      failed == "kind" ? "Path/File access error" : "Device I/O error");
            // A file being written is named where it is to stand; anything else names the
            // folder.
            const std::string out = (scratch / "out").string();
            const auto in_temporary = failed_path.find(".tmp/");
            EXPECT_EQ(error.about, in_temporary == std::string::npos
                                       ? out
                                       : out + failed_path.substr(in_temporary + 4))
                << "failed " << failed << " " << failed_path;
            EXPECT_EQ(contents(scratch / "out"), earlier) << "failed " << failed;
            EXPECT_EQ(scratch.entries(), std::vector<std::string>{"out"}) << "failed " << failed;
            continue;
        }
        EXPECT_EQ(contents(scratch / "out"), later) << "failed " << failed;
        if (failed.empty()) break;
        EXPECT_TRUE(failed == "remove" || failed == "rmdir" || failed == "list") << failed;
        for (const auto& entry : fs::directory_iterator(scratch.path()))
            if (entry.path().filename() != "out") fs::remove_all(entry.path());
        export_to(scratch / "out", 1100);
    }
}

}  // namespace
}  // namespace tonerom

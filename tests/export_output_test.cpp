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

// Every file of a directory and its bytes; a folder in it as its name and "/".
std::map<std::string, bytes> contents(const fs::path& dir) {
    std::map<std::string, bytes> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_directory())
            files[entry.path().filename().string() + "/"] = {};
        else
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

// Only a folder that holds nothing but what an export wrote (and what its Makefile builds) is
// replaced: any other file in it, a folder or a marker that names nothing is refused, the
// refusal naming the first entry in the way, and everything is left as it was.
TEST_F(ExportOutput, RefusesWhatIsNotAnEarlierExport) {
    const std::string old_marker = "Written by tonerom --export; the next export replaces it.\n";
    const auto earlier_export_with = [&](const char* dir, const char* extra) {
        export_to(scratch / dir, 10);
        test::write_file(scratch / dir / extra, bytes{'h', 'i'});
    };
    fs::create_directory(scratch / "mine");
    test::write_file(scratch / "mine" / "notes.txt", bytes{'h', 'i'});
    test::write_file(scratch / "mine" / "plan.txt", bytes{'h', 'i'});
    test::write_file(scratch / "file", bytes{1, 2, 3});
    fs::create_directories(scratch / "nested" / "sub");
    test::write_file(scratch / "nested" / export_marker, bytes{'s', 'u', 'b', '\n'});
    earlier_export_with("grown", "mygame.s");
    earlier_export_with("hidden", ".gitignore");
    fs::create_directory(scratch / "older");
    test::write_file(scratch / "older" / export_marker,
                     bytes(old_marker.begin(), old_marker.end()));
    test::write_file(scratch / "older" / "tada-00.bin", bytes(100, 1));
    const struct {
        const char* target;
        std::string refusal;
    } cases[] = {
        {"mine", "holds notes.txt and 1 other file that tonerom did not write"},
        {"file", "is not a folder"},
        {"nested", "holds sub, which tonerom did not write"},
        {"grown", "holds mygame.s, which tonerom did not write"},
        {"hidden", "holds .gitignore, which tonerom did not write"},
        {"older", "holds tada-00.bin, which tonerom did not write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto before = scratch.entries();
        const auto held = fs::is_directory(scratch / c.target) ? contents(scratch / c.target)
                                                               : std::map<std::string, bytes>{};
        EXPECT_EQ(export_refusal(os, (scratch / c.target).string()),
                  c.refusal + "; give --export a new folder, an empty one or an earlier export's");
        try {
            export_to(scratch / c.target, 10);
            ADD_FAILURE() << "exported over " << c.target;
        } catch (const unhandled_error& error) {
            EXPECT_EQ(error.message, c.refusal);
            EXPECT_EQ(error.about, (scratch / c.target).string());
        }
        EXPECT_EQ(scratch.entries(), before);
        if (!held.empty()) {
            EXPECT_EQ(contents(scratch / c.target), held);
        }
    }
    EXPECT_EQ(test::read_file(scratch / "file"), (bytes{1, 2, 3}));
}

// A folder above the export that is not there is named before anything is made.
TEST_F(ExportOutput, NamesAMissingFolderAboveIt) {
    for (const char* dir : {"absent/game", "file/game"}) {
        SCOPED_TRACE(dir);
        test::write_file(scratch / "file", bytes{1});
        try {
            export_refusal(os, (scratch / dir).string());
            ADD_FAILURE() << "no error";
        } catch (const unhandled_error& error) {
            EXPECT_EQ(error.message, "Path not found");
            EXPECT_EQ(error.about, (scratch / dir).string());
        }
    }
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
            // A kind that cannot be told is a folder, or an entry in it, that is not an export's.
            if (failed == "kind")
                EXPECT_TRUE(error.message == "is not a folder" ||
                            error.message.starts_with("holds "))
                    << error.message;
            else
                EXPECT_EQ(error.message, "Device I/O error");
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
        // Reading the earlier export's marker, closing it is of no consequence.
        const bool marker_closed = failed == "close" && failed_path.ends_with(export_marker);
        EXPECT_TRUE(failed == "remove" || failed == "rmdir" || failed == "list" || marker_closed)
            << failed;
        for (const auto& entry : fs::directory_iterator(scratch.path()))
            if (entry.path().filename() != "out") fs::remove_all(entry.path());
        export_to(scratch / "out", 1100);
    }
}

// When the new export cannot take the folder's name and the earlier one cannot be put back
// either, the earlier one, by then its only copy, is kept beside it and the error names it.
TEST_F(ExportOutput, KeepsTheEarlierExportWhenItCannotBePutBack) {
    export_to(scratch / "out", 1100);
    const auto earlier = contents(scratch / "out");
    int renames = 0;
    os.fault = [&](std::string_view op, const std::string&) {
        // The first rename moves the earlier export aside; the next two fail.
        return op == "rename" && ++renames >= 2 ? EIO : 0;
    };
    try {
        export_to(scratch / "out", 700, 9);
        ADD_FAILURE() << "no error";
    } catch (const unhandled_error& error) {
        EXPECT_EQ(error.about, (scratch / "out").string());
        const std::string kept = "; the folder it replaced is kept as ";
        const auto at = error.message.find(kept);
        ASSERT_NE(at, std::string::npos) << error.message;
        EXPECT_EQ(error.message.substr(0, at), "Input/output error");
        const fs::path aside = error.message.substr(at + kept.size());
        EXPECT_EQ(aside.parent_path(), scratch.path());
        EXPECT_EQ(contents(aside), earlier);
        EXPECT_EQ(scratch.entries(), std::vector<std::string>{aside.filename().string()});
    }
}

}  // namespace
}  // namespace tonerom

/*
 * Converts small sound files and checks what a run leaves behind: exit status, console text, the
 * .snd stream, the .nes image and the folder's listing. The Run fixture starts the real tool as a
 * process in a scratch folder that already holds a player template, tonerom.dat. InjectedRun
 * instead calls run_tonerom in this process, with a test platform that can fail a chosen operation
 * or act as a terminal. Image offsets are counted past a 16-byte header: the length and rate bytes
 * are at 0x1000, the stream starts at 0x2000.
 */
#include "run/run.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "dmc/dmc.h"
#include "support.h"

namespace tonerom {
namespace {

using test::bytes;
using names = std::vector<std::string>;

// Its 100 bytes end far below offset 0x1000 of the image, so the length, rate and stream bytes the
// tests read cannot be mistaken for player bytes.
const bytes small_player(100, 0xEA);

class Run : public ::testing::Test {
  protected:
    // Each test starts with the template in place, so tonerom.dat belongs in the expected listings
    // unless the test removes it first.
    void SetUp() override { test::write_file(dir / "tonerom.dat", small_player); }
    test::process_result run(const std::vector<std::string>& arguments) {
        return test::run_tool(dir.path(), arguments);
    }
    test::scratch_dir dir;
};

TEST_F(Run, NoArgumentPrintsUsage) {
    const std::string usage =
        "Usage: TONEROM filename[.wav]\n\nEx: `TONEROM tada' or `TONEROM tada.wav' to convert "
        "tada.wav\n";
    // No words, one blank word and two blank words must all count as giving no file name. The
    // status is still 0, and the listing shows that nothing was written.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"   "}, {" ", " "}}) {
        const auto result = run(arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, usage);
        EXPECT_EQ(dir.entries(), names{"tonerom.dat"});
    }
}

TEST_F(Run, CompletedRunFromASoxFile) {
    // sox writes a 44-byte header: its 14 first samples sit before position 59 and are skipped.
    test::run_sox(dir.path(), "-n -r 22050 -b 8 -c 1 tada.wav synth 1.5 sine 300-900 vol 0.7");
    const bytes wav = test::read_file(dir / "tada.wav");
    const auto result = run({"tada"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.substr(result.output.size() - 15), "[XXXXX]\nDone!\n\n");
    EXPECT_EQ(dir.entries(), (names{"tada.nes", "tada.snd", "tada.wav", "tonerom.dat"}));
    EXPECT_EQ(test::read_file(dir / "tada.wav"), wav);

    // The expected stream is rebuilt here with the encoder itself. The buffer starts one byte
    // ahead of the first encoded sample, which is at index 58, and this is why the padding works
    // on buffer.size() - 1.
    bytes buffer(wav.begin() + 57, wav.end());
    // Pads the samples with 85 up to whole stream bytes, eight samples to a byte. With 13 samples,
    // 13 % 8 is 5, so 3 are added; the outer % 8 turns 8 into 0 when nothing is needed.
    buffer.resize(buffer.size() + (8 - (buffer.size() - 1) % 8) % 8, 85);
    delta_encoder encoder;
    // The extra leading byte drops out in the division: 16 samples make a buffer of 17, and 17 / 8
    // is 2 stream bytes.
    bytes stream(buffer.size() / 8);
    encoder.encode_buffer(buffer, stream.data());
    EXPECT_EQ(test::read_file(dir / "tada.snd"), stream);

    const bytes image = test::read_file(dir / "tada.nes");
    const sample_length q = sample_length_bytes(static_cast<std::int64_t>(wav.size()));
    // A wrong size must end the test here, because the lines below index into the image unchecked.
    // 32768 is two banks of 16384 bytes.
    ASSERT_EQ(image.size(), 16u + 32768u);
    EXPECT_EQ(image[16 + 0x1000], q.high);
    EXPECT_EQ(image[16 + 0x1001], q.low);
    EXPECT_EQ(image[16 + 0x1002], 13);
    EXPECT_EQ(bytes(image.begin() + 16 + 0x2000, image.begin() + 16 + 0x2000 + stream.size()),
              stream);
}

TEST_F(Run, FortyThousandSamplesAt22050Hz) {
    // Two full blocks and a last one of 7232 samples: 5000 stream bytes, Q = 312 (bytes 1 and
    // 56), rate index 13, two banks.
    test::write_file(dir / "tada.wav",
                     test::synth_wav(22050, 1, 8, test::audio_like_samples(40000)));
    const auto result = run({"tada"});
    ASSERT_EQ(result.status, 0) << result.output;
    // The two full blocks print 0 and 50 percent, and the partial one is covered by 100%. The 62
    // characters are 37 for the heading, 5, 6 and 5 for the progress lines, and 9 for the word
    // Compiling.
    EXPECT_EQ(result.output.substr(0, 62),
              "Converting WAV file to DMC format...\n% 0 \n% 50 \n100%\nCompiling");
    EXPECT_EQ(std::filesystem::file_size(dir / "tada.snd"), 5000u);
    const bytes image = test::read_file(dir / "tada.nes");
    ASSERT_EQ(image.size(), 32784u);
    // Byte 4 counts the 16384-byte banks: 2 of them and the 16 header bytes make the 32784 checked
    // above.
    EXPECT_EQ(bytes(image.begin(), image.begin() + 16),
              (bytes{'N', 'E', 'S', 0x1A, 2, 0, 0x10, 0x10, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The length is stored high byte first: 1 * 256 + 56 = 312, which is 5000 / 16 rounded down.
    EXPECT_EQ(bytes(image.begin() + 16 + 0x1000, image.begin() + 16 + 0x1003), (bytes{1, 56, 13}));
    EXPECT_EQ(bytes(image.begin() + 16 + 0x2000, image.begin() + 16 + 0x2000 + 5000),
              test::read_file(dir / "tada.snd"));
}

TEST_F(Run, ArgumentFormsAndLetterCase) {
    // Names are formed as typed, with ".wav" matched in any case; an entry that differs only in
    // letter case is the one read or replaced.
    struct {
        std::vector<std::string> arguments;
        names wav_files;
        // Files present after the run, without tonerom.dat. Where TADA.NES and Tada.Snd exist
        // beforehand, the image keeps the old spelling while the stream takes the typed one,
        // tada.snd. An argument of just .wav has an empty base name, hence .nes and .snd.
        names expected;
    } cases[] = {
        {{"tada"}, {"tada.wav"}, {"tada.nes", "tada.snd", "tada.wav"}},
        {{"tada.wav"}, {"tada.wav"}, {"tada.nes", "tada.snd", "tada.wav"}},
        {{"  tada.wAv"}, {"tada.wav"}, {"tada.nes", "tada.snd", "tada.wav"}},
        {{"TADA.WAV"}, {"tada.wav"}, {"TADA.nes", "TADA.snd", "tada.wav"}},
        {{"tada"}, {"TADA.WAV"}, {"TADA.WAV", "tada.nes", "tada.snd"}},
        {{"tada"}, {"TADA.WAV", "TADA.NES", "Tada.Snd"}, {"TADA.NES", "TADA.WAV", "tada.snd"}},
        {{".wav"}, {".wav"}, {".nes", ".snd", ".wav"}},
        {{"my", "song"}, {"my song.wav"}, {"my song.nes", "my song.snd", "my song.wav"}},
    };
    for (const auto& c : cases) {
        // A fresh folder for each row, since files left by one row would match the next row's
        // names once letter case is ignored.
        test::scratch_dir here;
        test::write_file(here / "tonerom.dat", small_player);
        for (const auto& name : c.wav_files)
            test::write_file(here / name, test::synth_wav(8000, 1, 8, bytes(500, 128)));
        const auto result = test::run_tool(here.path(), c.arguments);
        EXPECT_EQ(result.status, 0) << c.arguments[0] << ": " << result.output;
        // Comparing vectors depends on order, so the template's name is added and the list sorted
        // before it is held against the folder's listing.
        names expected = c.expected;
        expected.push_back("tonerom.dat");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(here.entries(), expected) << c.arguments[0];
    }
}

TEST_F(Run, DirectoryPartsMatchIgnoringCase) {
    std::filesystem::create_directories(dir / "Sounds" / "Take1");
    test::write_file(dir / "Sounds" / "Take1" / "Boom.WAV",
                     test::synth_wav(11025, 1, 8, bytes(900, 7)));
    const auto result = run({"sounds/take1/boom"});
    EXPECT_EQ(result.status, 0) << result.output;
    // The typed folders resolve to the existing Sounds/Take1, but the new files take their base
    // name from the argument, boom, and not from Boom.WAV.
    EXPECT_TRUE(std::filesystem::exists(dir / "Sounds" / "Take1" / "boom.nes"));
    EXPECT_TRUE(std::filesystem::exists(dir / "Sounds" / "Take1" / "boom.snd"));
}

TEST_F(Run, FatalReportsLeaveNoStreamAndTheOldImage) {
    const bytes sound = test::audio_like_samples(3000);
    // One sample more than the largest accepted file has. The limit is 8 MB less 128 KB: 8,388,608
    // - 131,072 = 8,257,536 bytes. Being stereo as well, this file shows that the size is checked
    // before the channels.
    bytes oversized = test::synth_wav(8000, 2, 8, bytes(8'257'536 - 58 + 1, 1));  // stereo too
    struct {
        std::string name;
        bytes wav;
        // One message per file, even where two could apply: the stereo row also has the
        // unsupported rate 22000, so channels are checked before the rate. The empty file and the
        // 24-byte one end before the rate field of a WAV header, at offset 24, and report a rate
        // of 0.
        std::string message;
    } cases[] = {
        {"big", oversized, "WAV File longer than supported limit (8mb minus 128k)..."},
        {"stereo", test::synth_wav(22000, 2, 8, sound),
         "Wave is in Stereo Format...  Not supported yet..."},
        {"deep", test::synth_wav(8000, 1, 16, sound), "Wave is in 16-Bit...  Not supported yet..."},
        {"odd", test::synth_wav(22000, 1, 8, sound), " 22000: Bitrate not supported..."},
        {"hi", test::synth_wav(96000, 1, 8, sound), " 96000: Bitrate not supported..."},
        {"empty", {}, " 0: Bitrate not supported..."},
        {"short", bytes(24, 0), " 0: Bitrate not supported..."},
    };
    for (const auto& c : cases) {
        test::write_file(dir / (c.name + ".wav"), c.wav);
        // These two files stand for the output of an earlier run. The old stream must be gone
        // after a fatal report, while the old image must keep its exact bytes.
        test::write_file(dir / (c.name + ".snd"), bytes{1, 2, 3});
        test::write_file(dir / (c.name + ".nes"), bytes{4, 5, 6});
        const auto result = run({c.name});
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.output,
                  "Converting WAV file to DMC format...\nA fatal error has occured:\n" +
                      std::string(14, ' ') + c.message + "\n")
            << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir / (c.name + ".snd"))) << c.name;
        EXPECT_EQ(test::read_file(dir / (c.name + ".nes")), (bytes{4, 5, 6})) << c.name;
        EXPECT_EQ(test::read_file(dir / (c.name + ".wav")), c.wav) << c.name;
    }
}

TEST_F(Run, TheLargestAcceptedFileIsConverted) {
    const bytes wav = test::synth_wav(32000, 1, 8, test::audio_like_samples(8'257'536 - 58));
    test::write_file(dir / "max.wav", wav);
    const auto result = run({"max"});
    ASSERT_EQ(result.status, 0) << result.output.substr(result.output.size() - 300);
    // 8,257,478 samples / 8 is 1,032,184.75, so the last stream byte is completed with padding.
    EXPECT_EQ(std::filesystem::file_size(dir / "max.snd"), 1'032'185u);
    const bytes image = test::read_file(dir / "max.nes");
    ASSERT_EQ(image.size(), 1'048'592u);
    // 64 banks: 64 * 16384 + 16 is the size checked above.
    EXPECT_EQ(image[4], 0x40);
    // 251 * 256 + 255 = 64,511, again the stream's bytes over 16, rounded down.
    EXPECT_EQ(image[16 + 0x1000], 251);
    EXPECT_EQ(image[16 + 0x1001], 255);
    EXPECT_EQ(image[16 + 0x1002], 15);
    // 503 percentages, the last 99, then 100%.
    EXPECT_NE(result.output.find("% 99 \n100%\n"), std::string::npos);
    // The samples hold 503 full blocks of 16384, numbered 0 to 502, and 502 * 100 / 503 truncates
    // to 99. The 504th sign is that of the closing 100%.
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '%'), 504);
}

TEST_F(Run, WarningIsReportedAndTheRunGoesOn) {
    test::write_file(dir / "fast.wav",
                     test::synth_wav(48000, 1, 8, test::audio_like_samples(2000)));
    const auto result = run({"fast"});
    EXPECT_EQ(result.status, 0);
    // 2000 samples do not fill a block, so 100% is the first progress shown. The warning comes
    // between encoding and compiling, and its text starts on a new line after the 14 blanks.
    EXPECT_EQ(result.output,
              "Converting WAV file to DMC format...\n100%\nA warning occurred:\n" +
                  std::string(14, ' ') +
                  "\nWave is at 48k, and the NES only goes to 32k so it will sound slow...\n"
                  "Compiling to NES file...\n[X....]\n[XX...]\n[XXX..]\n[XXXx.]\n[XXXX.]\n[XXXXX]\n"
                  "Done!\n\n");
    // The same rate index as the 32000 Hz file gets: this faster recording is converted for that
    // rate, not refused.
    EXPECT_EQ(test::read_file(dir / "fast.nes")[16 + 0x1002], 15);
}

TEST_F(Run, UnhandledErrorsWithRedirectedOutput) {
    test::write_file(dir / "tada.wav", test::synth_wav(8000, 1, 8, bytes(100, 1)));
    struct {
        std::string argument;
        // A path that uses the file tada.wav as a folder counts as a missing path. A trailing
        // blank is significant: tada.wav exists, yet the same name with a blank after it is not
        // found.
        std::string report;
    } cases[] = {
        {"nowhere/tada", "Path not found in line 0 of module TONEROM  at address 0004:0008"},
        {"tada.wav/x", "Path not found in line 0 of module TONEROM  at address 0004:0008"},
        {"missing", "File not found in line 0 of module TONEROM  at address 0004:0101"},
        {"tada.wav ", "File not found in line 0 of module TONEROM  at address 0004:0101"},
        {"ta*da", "Bad file name in line 0 of module TONEROM  at address 0004:0008"},
        {"ta?da", "Bad file name in line 0 of module TONEROM  at address 0004:0008"},
        {std::string(300, 'n'), "Bad file name in line 0 of module TONEROM  at address 0004:0101"},
        {".", "Path/File access error in line 0 of module TONEROM  at address 0004:0101"},
    };
    std::filesystem::create_directory(dir / "..wav");  // "." + ".wav": a directory, not a file
    for (const auto& c : cases) {
        const auto result = run({c.argument});
        EXPECT_EQ(result.status, 255) << c.argument;
        // The heading is printed before the name fails, so it precedes each report. Status 255
        // sets these errors apart from the fatal reports, which end with 1.
        EXPECT_EQ(result.output, "Converting WAV file to DMC format...\n\n" + c.report + "\n")
            << c.argument;
    }
    // Checked once after all the rows: none of them may leave a stream, an image or a temporary
    // file behind.
    EXPECT_EQ(dir.entries(), (names{"..wav", "tada.wav", "tonerom.dat"}));
}

TEST_F(Run, ShortTemplatesLeaveTheOldImage) {
    test::write_file(dir / "tada.wav", test::synth_wav(8000, 1, 8, test::audio_like_samples(5000)));
    test::write_file(dir / "tada.nes", bytes{9, 9, 9});
    // Five bytes and none: both are too short to supply the six bytes that go to the end of the
    // image.
    for (const bytes& player : {bytes{1, 2, 3, 4, 5}, bytes{}}) {
        test::write_file(dir / "tonerom.dat", player);
        const auto result = run({"tada"});
        EXPECT_EQ(result.status, 255);
        EXPECT_NE(result.output.find("Compiling to NES file...\n\nBad record number in line 0 of "
                                     "module TONEROM  at address 000C:0102\n"),
                  std::string::npos)
            << result.output;
        EXPECT_EQ(test::read_file(dir / "tada.nes"), (bytes{9, 9, 9}));
        // The stream is finished before the template is found too short, so it stays.
        EXPECT_EQ(dir.entries(), (names{"tada.nes", "tada.snd", "tada.wav", "tonerom.dat"}));
    }
}

TEST_F(Run, BuiltInPlayerWhenTheFolderHasNoTemplate) {
    std::filesystem::remove(dir / "tonerom.dat");
    test::write_file(dir / "tada.wav",
                     test::synth_wav(16000, 1, 8, test::audio_like_samples(300000)));
    const auto result = run({"tada"});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(dir.entries(), (names{"tada.nes", "tada.snd", "tada.wav"}));  // nothing created
    const bytes player = test::read_file(TONEROM_PLAYER_FILE);
    const bytes image = test::read_file(dir / "tada.nes");
    // 300000 samples make 37500 stream bytes. Of the 65536 bytes in four banks, the player takes
    // 8192 at the front and its copy 8192 at the end, which leaves 49152. The stream ends at 8192
    // + 37500 = 45692, ahead of the copy at 57344.
    ASSERT_EQ(image.size(), 16u + 4 * 16384);
    // The player's last six bytes are placed apart from the rest, at the very end of the image,
    // where a 6502 reads its NMI, reset and IRQ vectors.
    const std::size_t body = player.size() - 6;
    EXPECT_EQ(bytes(image.begin() + 16, image.begin() + 16 + static_cast<long>(body)),
              bytes(player.begin(), player.end() - 6));
    const auto last_bank = image.begin() + 16 + 3 * 16384 + 8192;
    EXPECT_EQ(bytes(last_bank, last_bank + static_cast<long>(body)),
              bytes(player.begin(), player.end() - 6));
    EXPECT_EQ(bytes(image.end() - 6, image.end()), bytes(player.end() - 6, player.end()));
}

TEST_F(Run, BundledSampleGivesThePinnedImage) {
    // The image of samples/tada.wav with the built-in player. It changes only when the encoder,
    // the image layout or the player changes: say which in the commit that updates these. The
    // image changed last with the player's start-up: it raises the DMC level from 0 in small
    // steps before the first byte, and reads the plan flag and the title; the stream is as it was.
    std::filesystem::remove(dir / "tonerom.dat");
    std::filesystem::copy_file(std::filesystem::path(TONEROM_SOURCE_DIR) / "samples" / "tada.wav",
                               dir / "tada.wav");
    ASSERT_EQ(run({"tada"}).status, 0);
    // Two hashes narrow down a change: a different encoding alters both, a different player or
    // layout just the second.
    EXPECT_EQ(test::sha256_of(dir / "tada.snd"),
              "1b8d0f40caea468af1fb2e1a608d21e872131d34a3a82286e1b69f11096fcd77");
    EXPECT_EQ(test::sha256_of(dir / "tada.nes"),
              "90ec9bf06cb6bcad2946a2b9a0845ea7281361189becba4d3bfe9932c48b4671");
}

// Failures the real file system will not give a root user on demand: injected at the platform.
class InjectedRun : public test::in_scratch_dir {
  protected:
    void SetUp() override {
        in_scratch_dir::SetUp();
        test::write_file(dir / "tonerom.dat", small_player);
        test::write_file(dir / "tada.wav", wav);
        test::write_file(dir / "tada.nes", old_image);
    }
    // Looks for the marker anywhere in the text, so it serves both the paths given to the fault
    // hook and the bare names of a listing. The name tonerom.dat does not match.
    bool is_temporary(const std::string& path) {
        return path.find(".tonerom-") != std::string::npos;
    }

    test::test_platform os;
    // Two full blocks and a partial one, so the stream takes three writes, and the row that lets
    // two pass fails the last of them.
    const bytes wav = test::synth_wav(16000, 1, 8, test::audio_like_samples(40000));
    // Longer than the 32784-byte image a good run would make, so a truncated or partly overwritten
    // file cannot compare equal.
    const bytes old_image = bytes(70000, 0x77);
};

TEST_F(InjectedRun, FailuresWhileWritingKeepOldFilesWhole) {
    struct {
        std::string what;
        int err;
        std::string message;
        // How many matching operations succeed before the failure, whatever their kind: 1 with
        // open passes the stream's temporary file and fails the image's.
        int writes_before;
    } cases[] = {
        {"open", EACCES, "Path/File access error", 0},  // the stream's folder is read-only
        {"open", EACCES, "Path/File access error", 1},  // the image's folder is read-only
        {"write", ENOSPC, "Disk full", 0},              // first write of the stream
        {"write", ENOSPC, "Disk full", 2},              // third block of the stream
        {"write", EDQUOT, "Disk full", 8},              // in the image
        {"write", EIO, "Device I/O error", 9},
        {"rename", EACCES, "Path/File access error", 0},
        {"sync", ENOSPC, "Disk full", 0},  // the image, flushed before it takes its name
    };
    for (const auto& c : cases) {
        test::test_platform run_os;
        int seen = 0;
        // The && chain advances seen just for the wanted operation on temporary files, and ==
        // makes the fault strike once. With writes_before at 2, seen is 0 and 1 for the first two
        // writes, which pass, and the third gets the error code.
        run_os.fault = [&](std::string_view op, const std::string& path) {
            return op == c.what && is_temporary(path) && seen++ == c.writes_before ? c.err : 0;
        };
        EXPECT_EQ(run_tonerom(run_os, "tada"), 255) << c.what << c.writes_before;
        EXPECT_NE(
            run_os.console.find("\n" + c.message + " in line 0 of module TONEROM  at address "),
            std::string::npos)
            << run_os.console;
        EXPECT_EQ(test::read_file(dir / "tada.wav"), wav);
        EXPECT_EQ(test::read_file(dir / "tada.nes"), old_image);
        for (const auto& name : dir.entries()) EXPECT_FALSE(is_temporary(name)) << name;
        // A row that fails in the image has already left a finished stream. Removing it lets the
        // next row start without one, and is no error when there is none.
        std::filesystem::remove(dir / "tada.snd");
    }
}

TEST_F(InjectedRun, WarningPausesOnlyAtATerminal) {
    test::write_file(dir / "tada.wav", test::synth_wav(37800, 1, 8, test::audio_like_samples(500)));
    // The warning must reach the console both times; the pause is what depends on the terminal.
    for (bool terminal : {false, true}) {
        test::test_platform run_os;
        run_os.terminal = terminal;
        EXPECT_EQ(run_tonerom(run_os, "tada"), 0);
        EXPECT_EQ(run_os.pauses.size(), terminal ? 1u : 0u);
        EXPECT_NE(run_os.console.find("Wave is at 38k"), std::string::npos);
    }
}

}  // namespace
}  // namespace tonerom

// Every file operation of a whole conversion failed in turn: operation 1, then 2, 3, ... until a
// run no longer reaches the one to fail, with each of several errors. Whatever fails, the user
// must read the error's message with status 255 (or get the outcome of a run with nothing failing
// when the failure was one the run may ignore), the WAV must be untouched, each final name must
// hold its old file, no file or the complete new one, and no temporary file may be left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <set>

#include "builtin_player.h"
#include "hifi/hifi.h"
#include "run/run.h"
#include "sample/sample.h"
#include "support.h"

namespace tonerom {
namespace {

using test::bytes;

struct scene {
    std::string what;
    std::string wav_name;     // the WAV as it is on disk
    std::string argument;     // as typed
    std::string image_name;   // the name the image is found or made under
    std::string stream_name;  // the same for the delta stream
    bool old_files;           // an image and a stream from an earlier run are there
    bool refused = false;     // a stereo WAV, which the run refuses after opening the stream
    bool built_in = false;    // no tonerom.dat in the folder: the built-in player serves
};

const scene scenes[] = {
    {"earlier outputs", "tada.wav", "tada", "tada.nes", "tada.snd", true},
    {"first run", "tada.wav", "tada", "tada.nes", "tada.snd", false},
    {"other letter case", "TADA.WAV", "tada.wav", "TADA.NES", "tada.snd", true},
    {"refused input", "tada.wav", "tada", "tada.nes", "tada.snd", true, true},
    {"built-in player", "tada.wav", "tada", "tada.nes", "tada.snd", true, false, true},
};

// The file operations a failure of each platform operation may be reported as: a size taken
// while opening an input is part of the open, and flushing an output to disk part of its close.
const std::map<std::string, std::set<int>> report_ops = {
    {"open", {1}}, {"read", {2}},  {"write", {3}},  {"size", {1, 4}},
    {"sync", {5}}, {"close", {5}}, {"rename", {7}},
};

bool is_temporary(const std::string& name) {
    return name.find(".tonerom-") != std::string::npos;
}

// The nth operation failed, and the name the report must give the file it was about: an
// output's temporary file is named as the output it becomes (`outputs`, in the order they are
// opened), any other file by its path.
struct named_failure {
    test::nth_failure failure;
    std::vector<std::string> outputs;
    std::vector<std::string> temporaries{};
    int operator()(std::string_view op, const std::string& path) {
        if (op == "open" && is_temporary(path)) temporaries.push_back(path);
        return failure(op, path);
    }
    std::string about() const {
        const auto at = std::find(temporaries.begin(), temporaries.end(), failure.path);
        return at == temporaries.end()
                   ? failure.path
                   : outputs.at(static_cast<std::size_t>(at - temporaries.begin()));
    }
};

// Every operation on a file a run names, each of its inputs opened and read and each output
// opened, written and renamed into place, was failed in some run and reported as it should be:
// `reported` holds "OP FILE" of each failure reported rightly.
void expect_each_named_failed(const std::set<std::string>& reported,
                              const std::vector<std::string>& inputs,
                              const std::vector<std::string>& outputs, const std::string& what) {
    std::vector<std::string> named;
    for (const std::string& input : inputs)
        for (const char* op : {"open", "read"}) named.push_back(std::string(op) + " " + input);
    for (const std::string& output : outputs)
        for (const char* op : {"open", "write", "rename"})
            named.push_back(std::string(op) + " " + output);
    for (const std::string& one : named)
        EXPECT_EQ(reported.count(one), 1u) << what << ": no failed " << one << " reported rightly";
}

class FaultInjection : public test::in_scratch_dir {
  protected:
    void lay_out(const scene& s) {
        for (const auto& name : dir.entries()) std::filesystem::remove(dir / name);
        if (!s.built_in) test::write_file(dir / "tonerom.dat", player);
        test::write_file(dir / s.wav_name, wav_of(s));
        if (s.old_files) {
            test::write_file(dir / s.image_name, old_image);
            test::write_file(dir / s.stream_name, old_stream);
        }
    }

    const bytes& wav_of(const scene& s) const { return s.refused ? stereo_wav : wav; }

    const bytes stereo_wav = test::synth_wav(22050, 2, 8, test::audio_like_samples(3000, 6));
    // Two full blocks and part of a third, so the block loop fails at its start, middle and end.
    const bytes wav = test::synth_wav(16000, 1, 8, test::audio_like_samples(40000, 5));
    const bytes player = [] {
        bytes p(600);
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 5 + 3);
        return p;
    }();
    const bytes old_image = bytes(70000, 0x77);
    const bytes old_stream = bytes(5000, 0x33);
};

TEST_F(FaultInjection, EveryOperationOfAConversionFailedInTurn) {
    long runs = 0, reported = 0, harmless = 0, wrong = 0;
    for (const scene& s : scenes) {
        std::set<std::string> reported_rightly;
        // The outputs of a run with nothing failing, to tell a complete output from a partial.
        lay_out(s);
        test::test_platform clean;
        const int clean_status = s.refused ? exit_fatal : exit_done;
        ASSERT_EQ(run_tonerom(clean, s.argument, player), clean_status)
            << s.what << ": " << clean.console;
        const std::string clean_console = clean.console;
        // A refused input makes neither output: "new" is then an empty file that never matches.
        bytes new_image, new_stream;
        if (!s.refused) {
            new_image = test::read_file(dir / s.image_name);
            new_stream = test::read_file(dir / s.stream_name);
            ASSERT_EQ(new_image.size(), 16u + 32768u);
            ASSERT_EQ(bytes(new_image.begin() + 16 + 0x2000,
                            new_image.begin() + 16 + 0x2000 + static_cast<long>(new_stream.size())),
                      new_stream);
        } else {
            ASSERT_FALSE(std::filesystem::exists(dir / s.stream_name));
        }
        const long clean_operations = clean.operations;

        for (const int err : {ENOSPC, EACCES, EMFILE, EIO}) {
            const std::string message = message_for_errno(err);
            for (long n = 1;; ++n) {
                lay_out(s);
                test::test_platform os;
                named_failure named{{n, err, 0, {}, {}}, {s.stream_name, s.image_name}};
                os.fault = std::ref(named);
                const test::nth_failure& failure = named.failure;
                const std::string& failed_op = failure.op;
                const std::string& failed_path = failure.path;
                const int status = run_tonerom(os, s.argument, player);
                if (failure.count < n) {
                    // Past the last operation: the run is the clean one again.
                    EXPECT_EQ(status, clean_status);
                    EXPECT_EQ(n - 1, clean_operations) << s.what;
                    break;
                }
                ++runs;
                const std::string where = s.what + ", " + message + ", operation " +
                                          std::to_string(n) + " (" + failed_op + " " + failed_path +
                                          ")";
                std::vector<std::string> faults;
                auto expect = [&](bool holds, const std::string& what) {
                    if (!holds) faults.push_back(what);
                };

                expect(test::read_file(dir / s.wav_name) == wav_of(s), "the WAV changed");
                // A temporary file whose removal is the operation that failed cannot go: that
                // is the one thing a failed removal may leave.
                for (const auto& name : dir.entries())
                    expect(!is_temporary(name) || (failed_op == "remove" && failed_path == name),
                           "temporary file left: " + name);
                const bool image_there = std::filesystem::exists(dir / s.image_name);
                const bytes image = test::read_file(dir / s.image_name);
                const bool image_old = image_there && image == old_image;
                const bool image_new = image_there && image == new_image;
                expect(!image_there || image_old || image_new, "partial image");
                expect(image_there || !s.old_files, "the old image is gone");
                const bool stream_there = std::filesystem::exists(dir / s.stream_name);
                const bytes stream = test::read_file(dir / s.stream_name);
                expect(
                    !stream_there || stream == old_stream || (!s.refused && stream == new_stream),
                    "partial stream");

                // A lookup that could not look (a failed listing or status) finds no file under
                // another letter case: the name as typed is then missing, and a new output is
                // made under it, beside the old one.
                const bool lookup = failed_op == "list" || failed_op == "kind";
                const std::string typed_image = derive_base_name(s.argument) + ".nes";
                const bool beside = lookup && typed_image != s.image_name &&
                                    test::read_file(dir / typed_image) == new_image;
                std::set<std::string> allowed = {s.wav_name, s.image_name, s.stream_name};
                if (!s.built_in) allowed.insert("tonerom.dat");
                if (beside) allowed.insert(typed_image);
                if (failed_op == "remove" && is_temporary(failed_path)) allowed.insert(failed_path);
                for (const auto& name : dir.entries())
                    expect(allowed.count(name) != 0, "unexpected file: " + name);

                if (status == exit_fatal) {
                    ++harmless;
                    expect(s.refused, "an accepted input refused");
                    expect(os.console == clean_console, "another report: " + os.console);
                    expect(!image_there || image_old, "a refused input changed the image");
                    // The old stream stays only when its quiet removal is what failed.
                    expect(!stream_there || failed_op == "remove", "a refused input left a stream");
                } else if (status == exit_done) {
                    ++harmless;
                    expect(!s.refused, "a refused input completed");
                    expect((image_new || (beside && image_old)) && stream == new_stream,
                           "completed without new outputs");
                    expect(os.console.ends_with("Done!\n\n"), "completed without saying so");
                } else if (status == exit_unhandled) {
                    ++reported;
                    const std::string shown = lookup ? "File not found" : message;
                    const std::string line =
                        "\n" + shown + " in line 0 of module TONEROM  at address ";
                    const std::size_t at = os.console.find(line);
                    expect(at != std::string::npos, "report: " + os.console);
                    if (at != std::string::npos) {
                        const std::string address = os.console.substr(at + line.size(), 9);
                        const int op = std::stoi(address.substr(7, 2), nullptr, 16);
                        const auto allowed = report_ops.find(lookup ? "open" : failed_op);
                        expect(allowed != report_ops.end() && allowed->second.count(op),
                               "address " + address + " names another operation");
                        expect(os.console.ends_with(address + "\n"), "more after the report");
                    }
                    if (faults.empty()) reported_rightly.insert(failed_op + " " + named.about());
                    expect(!image_new || stream == new_stream, "new image without its stream");
                } else {
                    expect(false, "exit status " + std::to_string(status));
                }
                for (const auto& f : faults) ADD_FAILURE() << where << ": " << f;
                wrong += faults.empty() ? 0 : 1;
            }
        }
        // A refused input writes nothing: its stream is opened, then dropped.
        expect_each_named_failed(reported_rightly, {s.wav_name},
                                 s.refused ? std::vector<std::string>{}
                                           : std::vector<std::string>{s.stream_name, s.image_name},
                                 s.what);
    }
    std::cout << "fault injection: " << runs << " runs, each failing one operation: " << reported
              << " reported, " << harmless << " harmless, " << wrong << " wrong\n";
}

// The hifi run failed at each operation in turn, its preview included, and a run of two
// recordings in one image. A failure is one line naming the file the failed operation was about
// and the system's message, status 1: an output under its own name, though written under a
// temporary one. The inputs stay as they were, the image is the old one or the whole new one,
// the stream and the preview are old, missing or whole, and a new image never stands beside an
// old stream.
TEST_F(FaultInjection, EveryOperationOfAHifiRunFailedInTurn) {
    test::run_sox(dir.path(), "-n -r 44100 -b 16 -c 2 in.wav synth 0.3 sine 440 sine 660");
    test::run_sox(dir.path(), "-n -r 22050 -b 16 -c 1 two.wav synth 0.2 sine 300");
    const bytes input = test::read_file(dir / "in.wav"), second = test::read_file(dir / "two.wav");
    const struct {
        std::vector<std::string> words;
        // The outputs' temporary files are opened in this order.
        std::vector<std::string> outputs;
    } cases[] = {
        {{"-q", "--preview", "heard.wav", "in.wav"}, {"in.snd", "in.nes", "heard.wav"}},
        {{"-q", "-o", "in", "in.wav", "two.wav"}, {"in.snd", "in.nes"}},
        // MMC5's image writes its CHR ROM after the PRG.
        {{"-q", "--mapper=5", "-o", "in", "in.wav", "two.wav"}, {"in.snd", "in.nes"}},
        {{"-q", "--nsf", "-o", "in", "in.wav", "two.wav"},
         {"in.snd", "in.nes", "in.nsf", "in.nsfe"}},
    };
    auto lay_out_hifi = [&] {
        for (const auto& name : dir.entries())
            if (name != "in.wav" && name != "two.wav") std::filesystem::remove(dir / name);
        test::write_file(dir / "in.nes", old_image);
        test::write_file(dir / "in.snd", old_stream);
    };
    // A span of the one player, not of a copy that ends with the call.
    const builtin_players players = [&](board, player_kind kind) {
        return kind == player_kind::nsf ? builtin_nsf_player()
                                        : std::span<const std::uint8_t>(player);
    };
    for (const auto& c : cases) {
        const std::vector<std::string>& words = c.words;
        lay_out_hifi();
        test::test_platform clean;
        ASSERT_EQ(run_hifi(clean, words, players), status_done) << clean.errors;
        std::map<std::string, bytes> made;
        for (const auto& name : c.outputs) made[name] = test::read_file(dir / name);
        long runs = 0, reported = 0;
        std::set<std::string> reported_rightly;
        for (const int err : {ENOSPC, EACCES, EIO}) {
            for (long n = 1;; ++n) {
                lay_out_hifi();
                test::test_platform os;
                named_failure named{{n, err, 0, {}, {}}, c.outputs};
                os.fault = std::ref(named);
                const test::nth_failure& failure = named.failure;
                const std::string& failed_op = failure.op;
                const std::string& failed_path = failure.path;
                const int status = run_hifi(os, words, players);
                if (failure.count < n) break;
                ++runs;
                const std::string where = words.back() + ": " + message_for_errno(err) +
                                          ", operation " + std::to_string(n) + " (" + failed_op +
                                          ")";
                EXPECT_EQ(test::read_file(dir / "in.wav"), input) << where;
                EXPECT_EQ(test::read_file(dir / "two.wav"), second) << where;
                const bytes image = test::read_file(dir / "in.nes");
                EXPECT_TRUE(image == old_image || image == made["in.nes"]) << where;
                const bytes stream = test::read_file(dir / "in.snd");
                const bool stream_there = std::filesystem::exists(dir / "in.snd");
                EXPECT_TRUE(!stream_there || stream == old_stream || stream == made["in.snd"])
                    << where;
                EXPECT_TRUE(image != made["in.nes"] || stream == made["in.snd"]) << where;
                // Outputs no earlier run left: missing, or whole.
                for (const char* name : {"heard.wav", "in.nsf", "in.nsfe"})
                    EXPECT_TRUE(!std::filesystem::exists(dir / name) ||
                                test::read_file(dir / name) == made[name])
                        << where << ": " << name;
                for (const auto& name : dir.entries())
                    EXPECT_TRUE(!is_temporary(name) || failed_op == "remove")
                        << where << ": " << name;
                if (status == status_done) {
                    // Only a lookup that could not look (the name stays as typed, a file is
                    // told by its folder or its name), the old file's permissions not given to
                    // the new one, or the close of an input, whose bytes are all read, may fail
                    // unnoticed.
                    EXPECT_TRUE(failed_op == "kind" || failed_op == "list" ||
                                failed_op == "identify" || failed_op == "mode" ||
                                (failed_op == "close" && !is_temporary(failed_path)))
                        << where;
                    EXPECT_EQ(image, made["in.nes"]) << where;
                    continue;
                }
                ++reported;
                EXPECT_EQ(status, status_failed) << where;
                const std::string line =
                    "tonerom: " + named.about() + ": " + std::strerror(err) + "\n";
                EXPECT_EQ(os.errors, line) << where;
                if (status == status_failed && os.errors == line)
                    reported_rightly.insert(failed_op + " " + named.about());
            }
        }
        std::cout << "fault injection: " << runs << " hifi runs of " << words.back()
                  << ", each failing one operation: " << reported << " reported\n";
        std::vector<std::string> inputs(words.end() - (words.back() == "two.wav" ? 2 : 1),
                                        words.end());
        expect_each_named_failed(reported_rightly, inputs, c.outputs, words.back());
    }
}

// The --dmc run (with a target folder and a preview) and --decode failed at each operation in
// turn: a failure is one line naming the file the operation was about (an output under its own
// name) and the system's message, status 1;
// the inputs stay as they were, and each output is the old file, missing or whole.
TEST_F(FaultInjection, EveryOperationOfASampleRunAndADecodeFailedInTurn) {
    test::run_sox(dir.path(), "-n -r 44100 -b 16 -c 2 in.wav synth 0.3 sine 440 sine 660");
    const bytes input = test::read_file(dir / "in.wav");
    const bytes old_sample = bytes(33, 0x55);
    struct run_case {
        std::vector<std::string> words;
        std::vector<std::string> outputs;
        std::function<int(platform&, std::span<const std::string>)> run;
    };
    const run_case cases[] = {
        {{"--dmc", "-q", "-t", "out", "--preview", "heard.wav", "in.wav"},
         {"out/in.dmc", "heard.wav"},
         run_samples},
        {{"--decode", "--start-level", "0", "old.dmc"}, {"old.dmc.wav"}, run_decode},
    };
    const auto lay_out_samples = [&] {
        for (const auto& name : dir.entries())
            if (name != "in.wav") std::filesystem::remove_all(dir / name);
        std::filesystem::create_directory(dir / "out");
        test::write_file(dir / "out/in.dmc", old_sample);
        test::write_file(dir / "old.dmc", old_sample);
    };
    long runs = 0, reported = 0;
    for (const run_case& c : cases) {
        std::set<std::string> reported_rightly;
        lay_out_samples();
        test::test_platform clean;
        ASSERT_EQ(c.run(clean, c.words), status_done) << clean.errors;
        std::map<std::string, bytes> made;
        for (const auto& name : c.outputs) made[name] = test::read_file(dir / name);
        for (const int err : {ENOSPC, EACCES, EIO}) {
            for (long n = 1;; ++n) {
                lay_out_samples();
                test::test_platform os;
                named_failure named{{n, err, 0, {}, {}}, c.outputs};
                os.fault = std::ref(named);
                const test::nth_failure& failure = named.failure;
                const int status = c.run(os, c.words);
                if (failure.count < n) break;
                ++runs;
                const std::string where = c.words[0] + ": " + message_for_errno(err) +
                                          ", operation " + std::to_string(n) + " (" + failure.op +
                                          ")";
                EXPECT_EQ(test::read_file(dir / "in.wav"), input) << where;
                EXPECT_EQ(test::read_file(dir / "old.dmc"), old_sample) << where;
                for (const auto& name : c.outputs) {
                    const bool there = std::filesystem::exists(dir / name);
                    const bytes now = there ? test::read_file(dir / name) : bytes{};
                    EXPECT_TRUE(!there || now == made[name] ||
                                (name == "out/in.dmc" && now == old_sample))
                        << where << ": " << name;
                }
                for (const char* folder : {".", "out"})
                    for (const auto& entry : std::filesystem::directory_iterator(dir / folder))
                        EXPECT_TRUE(!is_temporary(entry.path().filename()) ||
                                    failure.op == "remove")
                            << where << ": " << entry.path();
                if (status == status_done) {
                    // Only a lookup that could not look, the old file's permissions not kept, or
                    // the close of an input may pass.
                    EXPECT_TRUE(failure.op == "kind" || failure.op == "list" ||
                                failure.op == "identify" || failure.op == "mode" ||
                                failure.op == "mode" ||
                                (failure.op == "close" && !is_temporary(failure.path)))
                        << where;
                    continue;
                }
                ++reported;
                EXPECT_EQ(status, status_failed) << where;
                const std::string line =
                    "tonerom: " + named.about() + ": " + std::strerror(err) + "\n";
                EXPECT_EQ(os.errors, line) << where;
                if (status == status_failed && os.errors == line)
                    reported_rightly.insert(failure.op + " " + named.about());
            }
        }
        expect_each_named_failed(reported_rightly, {c.words.back()}, c.outputs, c.words[0]);
    }
    std::cout << "fault injection: " << runs << " sample and decode runs, each failing one "
              << "operation: " << reported << " reported\n";
}

// The --pcm run, with earlier outputs and a preview, failed at each operation in turn: one line
// naming the file and the system's message, status 1; the input stays as it was, and each
// output is the old file, missing or the whole new one.
TEST_F(FaultInjection, EveryOperationOfAPcmRunFailedInTurn) {
    test::run_sox(dir.path(), "-n -r 44100 -b 16 -c 2 in.wav synth 0.3 sine 440 sine 660");
    const bytes input = test::read_file(dir / "in.wav");
    const bytes old_levels(100, 64), old_image(16, 0x4E);
    const std::vector<std::string> words = {"--pcm", "-q", "--preview", "heard.wav", "in.wav"};
    const std::vector<std::string> outputs = {"in.pcm", "in.nes", "heard.wav"};
    const builtin_players players = [](board kind, player_kind) {
        return builtin_pcm_player(kind);
    };
    const auto lay_out = [&] {
        for (const auto& name : dir.entries())
            if (name != "in.wav") std::filesystem::remove_all(dir / name);
        test::write_file(dir / "in.pcm", old_levels);
        test::write_file(dir / "in.nes", old_image);
    };
    lay_out();
    test::test_platform clean;
    ASSERT_EQ(run_hifi(clean, words, players), status_done) << clean.errors;
    std::map<std::string, bytes> made;
    for (const auto& name : outputs) made[name] = test::read_file(dir / name);
    long runs = 0, reported = 0;
    for (const int err : {ENOSPC, EACCES, EIO}) {
        for (long n = 1;; ++n) {
            lay_out();
            test::test_platform os;
            named_failure named{{n, err, 0, {}, {}}, outputs};
            os.fault = std::ref(named);
            const test::nth_failure& failure = named.failure;
            const int status = run_hifi(os, words, players);
            if (failure.count < n) break;
            ++runs;
            const std::string where = message_for_errno(err) + ", operation " + std::to_string(n) +
                                      " (" + failure.op + ")";
            EXPECT_EQ(test::read_file(dir / "in.wav"), input) << where;
            for (const auto& name : outputs) {
                const bool there = std::filesystem::exists(dir / name);
                const bytes now = there ? test::read_file(dir / name) : bytes{};
                EXPECT_TRUE(!there || now == made[name] ||
                            (name == "in.pcm" && now == old_levels) ||
                            (name == "in.nes" && now == old_image))
                    << where << ": " << name;
            }
            for (const auto& name : dir.entries())
                EXPECT_TRUE(!is_temporary(name) || failure.op == "remove") << where << ": " << name;
            if (status == status_done) {
                // Only a lookup that could not look, the old file's permissions not kept, or
                // the close of an input, may pass.
                EXPECT_TRUE(failure.op == "kind" || failure.op == "list" ||
                            failure.op == "identify" || failure.op == "mode" ||
                            (failure.op == "close" && !is_temporary(failure.path)))
                    << where;
                continue;
            }
            ++reported;
            EXPECT_EQ(status, status_failed) << where;
            EXPECT_EQ(os.errors, "tonerom: " + named.about() + ": " + std::strerror(err) + "\n")
                << where;
        }
    }
    std::cout << "fault injection: " << runs
              << " --pcm runs, each failing one operation: " << reported << " reported\n";
    EXPECT_GT(reported, runs / 2);
}

// The console is an operation too: a write to it that fails (a full disk under a redirected
// output, a closed pipe) ends the run with the report like a failed file operation.
class console_failing : public test::test_platform {
  public:
    long fail_write = 0;
    int err = 0;
    long writes = 0;
    int write_console(std::string_view text) override {
        if (++writes == fail_write) return -err;
        return test_platform::write_console(text);
    }
};

TEST_F(FaultInjection, EveryConsoleWriteFailedInTurn) {
    const scene& s = scenes[0];
    lay_out(s);
    console_failing clean;
    ASSERT_EQ(run_tonerom(clean, s.argument), exit_done);
    const bytes new_image = test::read_file(dir / s.image_name);
    const bytes new_stream = test::read_file(dir / s.stream_name);
    long runs = 0;
    for (const int err : {ENOSPC, EIO, EPIPE}) {
        for (long n = 1; n <= clean.writes; ++n) {
            lay_out(s);
            console_failing os;
            os.fail_write = n;
            os.err = err;
            const std::string where = message_for_errno(err) + ", console write " +
                                      std::to_string(n) + " of " + std::to_string(clean.writes);
            ++runs;
            EXPECT_EQ(run_tonerom(os, s.argument), exit_unhandled) << where;
            EXPECT_NE(os.console.find("\n" + message_for_errno(err) +
                                      " in line 0 of module TONEROM  at address "),
                      std::string::npos)
                << where << ": " << os.console;
            EXPECT_TRUE(os.console.ends_with(":0009\n")) << where << ": " << os.console;
            EXPECT_EQ(test::read_file(dir / s.wav_name), wav) << where;
            const bytes image = test::read_file(dir / s.image_name);
            EXPECT_TRUE(image == old_image || image == new_image) << where;
            const bool stream_there = std::filesystem::exists(dir / s.stream_name);
            const bytes stream = test::read_file(dir / s.stream_name);
            EXPECT_TRUE(!stream_there || stream == old_stream || stream == new_stream) << where;
            for (const auto& name : dir.entries()) EXPECT_FALSE(is_temporary(name)) << where;
        }
    }
    std::cout << "fault injection: " << runs << " runs, each failing one console write\n";
    EXPECT_GT(clean.writes, 10);
}

// A run whose later output fails leaves its earlier ones as they were: every output of a hifi run
// with a preview and an export, and of a --dmc run with a preview, fails in turn as on a full
// disk, and each final name then holds its earlier file, the export folder its earlier export.
// A preview that names a folder is refused before anything is written.
TEST_F(FaultInjection, AFailedOutputLeavesEveryOutputAsItWas) {
    test::run_sox(dir.path(), "-n -r 22050 -b 16 -c 1 tone.wav synth 0.2 sine 440 vol 0.5");
    const builtin_players players = [&](board, player_kind) {
        return std::span<const std::uint8_t>(player);
    };
    const std::function<int(platform&, std::span<const std::string>)> hifi =
        [&](platform& os, std::span<const std::string> words) {
            return run_hifi(os, words, players);
        };
    const std::vector<std::string> hifi_words = {"-q",     "-o",       "keep", "--preview",
                                                 "pv.wav", "--export", "game", "tone.wav"};
    const std::vector<std::string> dmc_words = {"--dmc",     "-q",     "-o",      "keep",
                                                "--preview", "pv.wav", "tone.wav"};
    // The earlier outputs, and an earlier export made by a run of its own.
    const std::map<std::string, bytes> earlier = {{"keep.snd", bytes(3000, 0x33)},
                                                  {"keep.nes", bytes(40000, 0x77)},
                                                  {"keep.dmc", bytes(33, 0x55)},
                                                  {"pv.wav", bytes(44, 0x11)}};
    {
        test::test_platform clean;
        ASSERT_EQ(
            run_hifi(clean,
                     std::vector<std::string>{"-q", "-o", "first", "--export", "game", "tone.wav"},
                     players),
            status_done)
            << clean.errors;
    }
    std::map<std::string, bytes> old_export;
    for (const auto& e : std::filesystem::directory_iterator(dir / "game"))
        old_export[e.path().filename().string()] = test::read_file(e.path());
    const auto lay_out_outputs = [&] {
        for (const auto& [name, data] : earlier) test::write_file(dir / name, data);
    };
    const struct {
        std::function<int(platform&, std::span<const std::string>)> run;
        std::vector<std::string> words;
        std::size_t failing;  // the output temporary whose writes fail, in the order opened
    } cases[] = {
        {hifi, hifi_words, 0},       {hifi, hifi_words, 1},       {hifi, hifi_words, 2},
        {hifi, hifi_words, 3},  // the first file of the export's folder
        {run_samples, dmc_words, 0}, {run_samples, dmc_words, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0] + " output " + std::to_string(c.failing));
        lay_out_outputs();
        test::test_platform os;
        std::vector<std::string> temporaries;
        os.fault = [&](std::string_view op, const std::string& path) {
            const bool in_folder = path.find(".tmp/") != std::string::npos;
            // An output's temporary file, or the export's temporary folder (not its marker).
            if (op == "open" && is_temporary(path) && path.find(".tmp") != std::string::npos &&
                std::find(temporaries.begin(), temporaries.end(),
                          in_folder ? path.substr(0, path.find(".tmp/") + 5) : path) ==
                    temporaries.end())
                temporaries.push_back(in_folder ? path.substr(0, path.find(".tmp/") + 5) : path);
            const std::string& failing =
                temporaries.size() > c.failing ? temporaries[c.failing] : std::string();
            return op == "write" && !failing.empty() && path.starts_with(failing) ? ENOSPC : 0;
        };
        EXPECT_EQ(c.run(os, c.words), status_failed);
        EXPECT_NE(os.errors.find(": No space left on device\n"), std::string::npos) << os.errors;
        for (const auto& [name, data] : earlier)
            EXPECT_EQ(test::read_file(dir / name), data) << name;
        std::map<std::string, bytes> now;
        for (const auto& e : std::filesystem::directory_iterator(dir / "game"))
            now[e.path().filename().string()] = test::read_file(e.path());
        EXPECT_TRUE(now == old_export);
        for (const auto& name : dir.entries()) EXPECT_FALSE(is_temporary(name)) << name;
    }
    std::filesystem::create_directory(dir / "pv");
    for (const auto& words : {hifi_words, dmc_words}) {
        SCOPED_TRACE(words[0]);
        lay_out_outputs();
        std::vector<std::string> into_folder = words;
        *std::find(into_folder.begin(), into_folder.end(), "pv.wav") = "pv";
        test::test_platform os;
        EXPECT_EQ((words == hifi_words ? hifi(os, into_folder) : run_samples(os, into_folder)),
                  status_failed);
        EXPECT_EQ(os.errors, "tonerom: tone.wav: the output pv is a folder; give a file's name\n");
        for (const auto& [name, data] : earlier)
            EXPECT_EQ(test::read_file(dir / name), data) << name;
    }
}

}  // namespace
}  // namespace tonerom

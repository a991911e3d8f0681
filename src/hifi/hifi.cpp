// The hifi run's sequence over one `hifi_run` record: read and resample each recording, pack,
// encode, write the stream, build the image, preview, export, summary.
#include "hifi/hifi.h"

#include <new>

#include "dmc/dmc.h"
#include "export/export.h"
#include "nsf/nsf.h"
#include "pcm/pcm.h"

namespace tonerom {
namespace {

// A player named on the command line must be there, and of a size a player can be, before any
// output is replaced.
void check_player(hifi_run& run) {
    if (run.options.player.empty()) return;
    run.files.open_input(1, run.options.player);
    const std::int64_t length = run.files.length(1);
    run.files.close(1);
    if (length > vector_bytes && length <= largest_template_bytes) return;
    run.refusal_about = run.options.player;
    run.refusal = std::to_string(length) + " bytes, not a player template: one holds " +
                  std::to_string(vector_bytes + 1) + " to " +
                  std::to_string(largest_template_bytes) + " bytes, its code (at most " +
                  std::to_string(parameter_block_offset) + ") and its " +
                  std::to_string(vector_bytes) + " bytes of vectors";
}

// What a set's refusal is about: recording `i`, the one that, with those before it, makes the set
// too long, so that the user knows which file to leave out.
std::string set_member_name(const hifi_run& run, std::size_t i) {
    return input_name(run.recordings[i].input) + ", with the " +
           (i == 1 ? std::string("recording") : std::to_string(i) + " recordings") +
           " before it in the set of " + std::to_string(run.recordings.size());
}

// Opens recording `i`'s file (the first time, with the output names checked against every
// input), checks the length it announces, with the recordings before it, before it is decoded,
// so that a set too long for any image is refused at once; then reads it. `periods` holds those
// before it, and takes its own.
void read_recording(hifi_run& run, std::size_t i, std::vector<std::int64_t>& periods) {
    hifi_recording& r = run.recordings[i];
    run.refusal_about = input_name(r.input);
    run.refusal = open_recording(run.files, 1, r.input);
    if (i == 0 && run.refusal.empty()) run.refusal = check_output_names(run);
    if (!run.refusal.empty()) return;
    audio_reader reader(run.files, 1);
    run.refusal = reader.refusal();
    if (!run.refusal.empty()) return;
    r.format = reader.format();
    periods.push_back(periods_lasting(r.format.frames, r.format.rate, run.rate_index));
    run.refusal = choose_board(run, periods);
    if (run.refusal.empty()) run.refusal = check_nsf_fits(run, periods);
    if (!run.refusal.empty()) {
        if (periods.size() > 1) run.refusal_about = set_member_name(run, i);
        return;
    }
    // Read, mixed and resampled in one pass, a block at a time: the recording is never held
    // whole at its own rate.
    r.samples = read_resampled(reader, dmc_rate_hz(run.rate_index), progress_bar(run, "reading"));
    run.refusal = reader.refusal();
    r.format.frames = reader.format().frames;
    r.damaged_frames = reader.damaged_frames();
    periods.back() = std::ssize(r.samples);
    const std::string warning = run.refusal.empty() ? reading_warning(reader) : "";
    run.files.close(1);
    if (!warning.empty()) warning_report(run, input_name(r.input), warning);
}

// Every recording is read before any output is written: a file refused or failing stops the
// run with nothing replaced.
void read_step(hifi_run& run) {
    check_player(run);
    run.rate_index = nearest_dmc_rate(run.options.rate_hz);
    std::vector<std::int64_t> periods;
    for (std::size_t i = 0; i < run.recordings.size() && run.refusal.empty(); ++i)
        read_recording(run, i, periods);
}

// Each stream's place, packed in order, for the board the set fits.
void length_step(hifi_run& run) {
    std::vector<std::int64_t> periods;
    for (const hifi_recording& r : run.recordings) periods.push_back(std::ssize(r.samples));
    const auto refusal_of = [&](std::size_t count) {
        const std::span<const std::int64_t> first(periods.data(), count);
        std::string refusal = choose_board(run, first);
        return refusal.empty() ? check_nsf_fits(run, first) : refusal;
    };
    run.refusal = refusal_of(periods.size());
    if (!run.refusal.empty()) {
        // Decoded, a recording may be longer than its header said: the first that, with those
        // before it, does not fit is the one named, with the refusal of those alone.
        std::size_t count = 1;
        while (count < periods.size() && refusal_of(count).empty()) ++count;
        run.refusal = refusal_of(count);
        run.refusal_about =
            count > 1 ? set_member_name(run, count - 1) : input_name(run.recordings[0].input);
        return;
    }
    const std::vector<stream_place> places = *pack_streams(periods);
    for (std::size_t i = 0; i < places.size(); ++i) run.recordings[i].place = places[i];
}

// The stream area as it lies in the image, each stream in its place and zeros between them.
void stream_step(hifi_run& run) {
    run.stream.assign(static_cast<std::size_t>(run.recordings.back().place.end()), 0);
    for (const hifi_recording& r : run.recordings)
        std::copy(r.stream.begin(), r.stream.end(),
                  run.stream.begin() + static_cast<std::ptrdiff_t>(r.place.start));
    run.files.open_output(2, run.options.output_base + ".snd");
    run.files.write(2, 1, run.stream);
    run.files.close(2);
}

void build_step(hifi_run& run) {
    const hifi_options& o = run.options;
    const hifi_recording& r = run.recordings.front();
    image_request request;
    request.base_name = o.output_base;
    request.sample_length_high = static_cast<std::uint8_t>(r.place.q >> 8);
    request.sample_length_low = static_cast<std::uint8_t>(r.place.q & 0xFF);
    request.dmc_rate_index = static_cast<std::uint8_t>(run.rate_index | fixed_plan_flag);
    const bool menu = run.recordings.size() > 1;
    request.builtin_template =
        run.players(run.image_board, menu ? player_kind::menu : player_kind::one_recording);
    request.template_path = o.player;
    request.board_kind = run.image_board;
    request.chr_rom = run.players(run.image_board, player_kind::chr_rom);
    request.title = r.title;
    request.folder_template = false;
    if (menu)
        for (const hifi_recording& each : run.recordings)
            request.menu.push_back(
                {static_cast<std::uint8_t>(run.rate_index | fixed_plan_flag), each.title});
    // The builder lays the streams out as they were packed.
    std::vector<std::span<const std::uint8_t>> streams;
    for (const hifi_recording& each : run.recordings) streams.emplace_back(each.stream);
    run.image = build_nes_image(run.files, request, streams, [](int) {});
}

// What the console plays, at 48 kHz.
void preview_step(hifi_run& run) {
    if (run.options.preview.empty()) return;
    const hifi_recording& r = run.recordings.front();  // a preview is of one recording
    run.files.open_output(2, run.options.preview);
    write_levels_wav(run.files, 2, played_levels(r.stream, r.place.q, r.place.start),
                     dmc_rate_hz(run.rate_index), progress_bar(run, "preview"));
    run.files.close(2);
}

void export_step(hifi_run& run) {
    const std::string& dir = run.options.export_dir;
    if (dir.empty()) return;
    // The files are named from the outputs' base, without its folder.
    const std::string& base = run.options.output_base;
    const std::string name = base.substr(base.rfind('/') + 1);
    // One sound takes the export's name, as its files do; each of several, its file's.
    std::vector<export_sound> sounds;
    for (const hifi_recording& r : run.recordings)
        sounds.push_back({run.recordings.size() == 1 ? name : r.title, r.place});
    write_export(run.os, dir, name, run.stream, sounds, static_cast<std::uint8_t>(run.rate_index));
}

static_assert(nsf_most_tracks >= menu_most_recordings, "a track for every recording of a set");

// The recordings as the tracks of an NSF, each playing the bytes its stream plays in the image.
void nsf_step(hifi_run& run) {
    const hifi_options& o = run.options;
    if (!o.nsf) return;
    nsf_names names{o.nsf_title, o.artist, o.copyright, {}};
    std::vector<std::vector<std::uint8_t>> played;
    for (const hifi_recording& r : run.recordings) {
        names.track_titles.push_back(r.title);
        played.push_back(played_bytes(r.stream, r.place.q, r.place.start));
    }
    run.nsf_banks = write_nsf_files(run.files, o.output_base, names, played, run.rate_index,
                                    run.players(run.image_board, player_kind::nsf));
}

int hifi_sequence(hifi_run& run) {
    read_step(run);
    if (!run.refusal.empty()) return refusal_report(run);
    length_step(run);
    if (!run.refusal.empty()) return refusal_report(run);
    encode_step(run);
    for (const hifi_recording& r : run.recordings)
        if (const std::string warning = gain_warning(r.samples, r.gain_db); !warning.empty())
            warning_report(run, input_name(r.input), warning);
    // The samples live on in the streams: the steps after this one have their memory.
    for (hifi_recording& r : run.recordings) r.samples = std::vector<float>();
    stream_step(run);
    build_step(run);
    preview_step(run);
    nsf_step(run);
    export_step(run);
    // The files take their names only once every output is complete and the export is in
    // place: a run that fails on any of them leaves the earlier files as they were.
    run.files.place_outputs();
    end_progress(run);
    if (!run.options.quiet) write_to_console(run.os, summary_text(run));
    return status_done;
}

}  // namespace

int run_hifi(platform& os, std::span<const std::string> words, const builtin_players& players) {
    const hifi_command command = parse_hifi_command(words);
    if (command.what == hifi_command::action::usage_error) return usage_report(os, command.error);
    if (command.what == hifi_command::action::convert && command.options.pcm)
        return run_pcm(os, command.options, players);
    hifi_run run(os, command.options);
    run.players = players;
    try {
        if (command.what == hifi_command::action::help) {
            write_to_console(os, hifi_help_text());
            return status_done;
        }
        if (command.what == hifi_command::action::version) {
            write_to_console(os, version_text());
            return status_done;
        }
        return hifi_sequence(run);
    } catch (const unhandled_error& error) {
        return failure_report(run, error);
    } catch (const std::bad_alloc&) {
        return failure_report(run, unhandled_error{"Out of memory", 0, file_op::none, ENOMEM});
    }
}

}  // namespace tonerom

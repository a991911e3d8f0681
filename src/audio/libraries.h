// libsndfile, libmpg123 and libsoxr, loaded when the hifi run first needs them: the classic run,
// which never reads audio this way, does not pay for loading them and the libraries they bring
// at every start. Used only inside src/audio.
#pragma once

#include <sndfile.h>
#include <soxr.h>
// The library's own names, without the suffixes it adds for a program that sets its own
// file offset size: off_t is 64 bits here either way.
#define MPG123_NO_LARGENAME
#include <mpg123.h>

#include <mutex>

namespace tonerom::audio_libraries {

struct sndfile_calls {
    decltype(&::sf_open_virtual) open_virtual;
    decltype(&::sf_close) close;
    decltype(&::sf_command) command;
    decltype(&::sf_error) error;
    decltype(&::sf_error_number) error_number;
    decltype(&::sf_readf_float) readf_float;
    decltype(&::sf_strerror) strerror;
};

struct mpg123_calls {
    decltype(&::mpg123_init) init;
    decltype(&::mpg123_new) make;
    decltype(&::mpg123_delete) destroy;
    decltype(&::mpg123_param) param;
    decltype(&::mpg123_format_none) format_none;
    decltype(&::mpg123_format) format;
    decltype(&::mpg123_rates) rates;
    decltype(&::mpg123_replace_reader_handle) replace_reader_handle;
    decltype(&::mpg123_open_handle) open_handle;
    decltype(&::mpg123_getformat) getformat;
    decltype(&::mpg123_decode_frame) decode_frame;
    decltype(&::mpg123_framepos) framepos;
    decltype(&::mpg123_info) info;
    decltype(&::mpg123_length) length;
    decltype(&::mpg123_close) close;
    decltype(&::mpg123_plain_strerror) plain_strerror;
};

struct soxr_calls {
    decltype(&::soxr_create) create;
    decltype(&::soxr_delete) destroy;
    decltype(&::soxr_process) process;
    decltype(&::soxr_quality_spec) quality_spec;
};

// The calls, the library loaded on the first request and kept to the end of the process. A
// library that cannot be loaded ends the run with the unhandled error naming it.
const sndfile_calls& sndfile();
// libsndfile keeps the error of a failed open in one variable of its own for the whole process:
// an open and the look at that error are made under this lock, so that files opened side by
// side each get their own.
std::mutex& sndfile_open_lock();
const mpg123_calls& mpg123();
const soxr_calls& soxr();

}  // namespace tonerom::audio_libraries

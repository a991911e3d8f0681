// libsndfile and libsoxr, loaded when the hifi run first needs them: the classic run, which
// never reads audio this way, does not pay for loading them and the libraries they bring at
// every start. Used only inside src/audio.
#pragma once

#include <sndfile.h>
#include <soxr.h>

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

struct soxr_calls {
    decltype(&::soxr_create) create;
    decltype(&::soxr_delete) destroy;
    decltype(&::soxr_process) process;
    decltype(&::soxr_quality_spec) quality_spec;
};

// The calls, the library loaded on the first request and kept to the end of the process. A
// library that cannot be loaded ends the run with the unhandled error naming it.
const sndfile_calls& sndfile();
const soxr_calls& soxr();

}  // namespace tonerom::audio_libraries

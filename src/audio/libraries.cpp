#include "audio/libraries.h"

#include <dlfcn.h>

#include <string>

#include "io/io.h"

namespace tonerom::audio_libraries {
namespace {

// The library's sonames as its Debian packages install them (libsndfile1, libsoxr0).
constexpr const char* sndfile_name = "libsndfile.so.1";
constexpr const char* soxr_name = "libsoxr.so.0";

[[noreturn]] void cannot_load(const char* name) {
    const char* why = dlerror();
    throw unhandled_error{std::string("cannot load ") + name + (why ? std::string(": ") + why : ""),
                          0, file_op::open};
}

void* open_library(const char* name) {
    void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) cannot_load(name);
    return handle;
}

template <class Call>
void bind(void* handle, const char* library, const char* symbol, Call& call) {
    call = reinterpret_cast<Call>(dlsym(handle, symbol));
    if (call == nullptr) cannot_load(library);
}

sndfile_calls load_sndfile() {
    void* h = open_library(sndfile_name);
    sndfile_calls c{};
    bind(h, sndfile_name, "sf_open_virtual", c.open_virtual);
    bind(h, sndfile_name, "sf_close", c.close);
    bind(h, sndfile_name, "sf_command", c.command);
    bind(h, sndfile_name, "sf_error", c.error);
    bind(h, sndfile_name, "sf_error_number", c.error_number);
    bind(h, sndfile_name, "sf_readf_float", c.readf_float);
    bind(h, sndfile_name, "sf_strerror", c.strerror);
    return c;
}

soxr_calls load_soxr() {
    void* h = open_library(soxr_name);
    soxr_calls c{};
    bind(h, soxr_name, "soxr_create", c.create);
    bind(h, soxr_name, "soxr_delete", c.destroy);
    bind(h, soxr_name, "soxr_process", c.process);
    bind(h, soxr_name, "soxr_quality_spec", c.quality_spec);
    return c;
}

}  // namespace

// Loaded once and never changed after: a table of the library's entry points, not run state.
const sndfile_calls& sndfile() {
    static const sndfile_calls calls = load_sndfile();
    return calls;
}

const soxr_calls& soxr() {
    static const soxr_calls calls = load_soxr();
    return calls;
}

}  // namespace tonerom::audio_libraries
